// vanto_rip: copies the audio tracks of a CD exactly, with checksums,
// disc identifiers, a CUE sheet and a log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "checksum.h"
#include "cue.h"
#include "discid.h"
#include "drive.h"
#include "interrupt.h"
#include "log.h"
#include "offset.h"
#include "options.h"
#include "outfile.h"
#include "output.h"
#include "progress.h"
#include "reader.h"
#include "toc.h"

#ifndef VANTO_RIP_VERSION
#define VANTO_RIP_VERSION "0"
#endif

namespace {

using namespace rip;

enum Exit { kOk = 0, kRipErrors = 1, kUsage = 2, kNoDrive = 3, kInterrupted = 130 };

int list(void) {
    std::string note;
    const std::vector<DriveInfo> drives = list_drives(note);
    std::printf(" #  Family        Identification                    Disc  Select with\n");
    for (const DriveInfo& d : drives)
        std::printf("%2d  %-12s  %-32s  %-4s  %s %d\n", d.number, family_name(d.family), d.identification().c_str(),
                    d.disc ? "yes" : "no", d.family == Family::Nt ? "--device" : "--aspi", d.number);
    if (drives.empty()) std::printf("(no drives)\n");
    if (!note.empty()) std::printf("ASPI: %s\n", note.c_str());
    return drives.empty() ? kNoDrive : kOk;
}

bool choose_drive(const Options& o, Drive& drive, std::string& error) {
    if (o.has_drive) return drive.open(o.family, o.drive_number, error);
    std::string note;
    for (const DriveInfo& d : list_drives(note))
        if (d.disc) return drive.open(d.family, d.number, error);
    error = "no drive holds a disc (see --list)";
    return false;
}

bool read_toc(Drive& drive, Toc& toc, std::string& error) {
    vanto_ulong status = 0;
    TOC_INFORMATION raw{};
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) ok = drive.read_toc(raw, status);
    if (!ok) {
        error = "READ TOC failed (status " + std::to_string(status) + ")";
        return false;
    }
    return parse_toc(raw, toc, error);
}

// Puts the log in place at the end of a rip that opened it; a log that
// cannot be put in place turns a good outcome into an output error.
int finish(RipLog& log, int code) {
    std::string error;
    if (log.finish(error)) return code;
    std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
    return code == kOk || code == kRipErrors ? kNoDrive : code;
}

std::string now_text() {
    char s[64];
    const std::time_t t = std::time(nullptr);
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    ignore_output_signals();
    Options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        std::fprintf(stderr, "vanto_rip: %s\nTry 'vanto_rip --help'.\n", error.c_str());
        return kUsage;
    }
    if (o.help) {
        std::fputs(usage_text(), stdout);
        return kOk;
    }
    if (o.version) {
        std::printf("vanto_rip %s\n", VANTO_RIP_VERSION);
        return kOk;
    }
    const std::string extension = o.format == Format::Flac ? ".flac" : ".wav";
    if (o.name_template.empty()) o.name_template = "Track%02d" + extension;
    if (!check_template(o.name_template, error) || !check_output_names(o, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kUsage;
    }
    if (!o.format_given && o.name_template.size() >= 5 &&
        o.name_template.compare(o.name_template.size() - 5, 5, ".flac") == 0)
        o.format = Format::Flac;
    if (o.list) return list();

    install_interrupt_handlers();
    Drive drive;
    if (!choose_drive(o, drive, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kNoDrive;
    }
    std::printf("Drive: %s %d, %s\n", family_name(drive.family()), drive.number(),
                drive.info().identification().c_str());
    if (!drive.wait_ready(o.wait_seconds, [] { return interrupted(); })) {
        if (interrupted()) {
            std::fprintf(stderr, "vanto_rip: interrupted while waiting for a disc\n");
            return kInterrupted;
        }
        std::fprintf(stderr, "vanto_rip: no disc in the drive\n");
        return kNoDrive;
    }
    Toc toc;
    _DISK_INFORMATION disc_info;
    if (!read_toc(drive, toc, error) || (drive.disc_info(disc_info) && !check_capacity(toc, disc_info, error))) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kNoDrive;
    }
    const DiscIds ids = disc_ids(toc);
    const std::string table = toc_table(toc);
    std::fputs(table.c_str(), stdout);
    std::printf("freedb ID: %s\nMusicBrainz ID: %s\n", ids.freedb.empty() ? "-" : ids.freedb.c_str(),
                ids.musicbrainz.empty() ? "-" : ids.musicbrainz.c_str());
    if (!ids.error.empty()) std::printf("(disc identifiers: %s)\n", ids.error.c_str());
    if (o.info) return kOk;

    // Which tracks.
    std::vector<const Track*> chosen;
    const Track* first_audio = nullptr;
    const Track* last_audio = nullptr;
    for (const Track& t : toc.tracks)
        if (t.audio) {
            if (!first_audio) first_audio = &t;
            last_audio = &t;
        }
    if (o.tracks.empty()) {
        for (const Track& t : toc.tracks) {
            if (t.audio) chosen.push_back(&t);
            else std::printf("Track %d is a data track: skipped\n", t.number);
        }
    } else {
        for (int n : o.tracks) {
            const Track* t = toc.find(n);
            if (!t) {
                std::fprintf(stderr, "vanto_rip: the disc has no track %d (tracks %d to %d)\n", n, toc.first,
                             toc.last);
                return kUsage;
            }
            if (t->audio) chosen.push_back(t);
            else std::printf("Track %d is a data track: skipped\n", n);
        }
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "vanto_rip: no audio track to copy\n");
        return kNoDrive;
    }
    // Every output named and checked before anything is read or written.
    std::vector<std::string> track_files, outputs;
    for (const Track* t : chosen) track_files.push_back(track_file_name(o.name_template, t->number));
    if (!check_name_collisions(o, track_files, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kUsage;
    }
    for (const std::string& f : track_files) outputs.push_back(join_path(o.dir, f));
    if (o.cue) outputs.push_back(join_path(o.dir, o.cue_name));
    if (!o.no_log) outputs.push_back(join_path(o.dir, o.log_name));
    const std::string in_the_way = outputs_in_the_way(outputs, o.overwrite);
    if (!in_the_way.empty()) {
        std::fprintf(stderr, "vanto_rip: %s\n", in_the_way.c_str());
        return kNoDrive;
    }
    if (!make_folder(o.dir, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kNoDrive;
    }
    RipLog log;
    if (!o.no_log && !log.open(join_path(o.dir, o.log_name), o.overwrite, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kNoDrive;
    }
    log.line("vanto_rip " + std::string(VANTO_RIP_VERSION) + ", " + now_text());
    log.line("");
    log.line("Drive:          " + std::string(family_name(drive.family())) + " " + std::to_string(drive.number()) +
             ", " + drive.info().identification());
    log.line("Read method:    not available through the interface");
    log.line("Read mode:      " + std::string(o.secure ? "secure (every block read twice, cache defeated between "
                                                          "the reads; up to " +
                                                              std::to_string(o.max_reads) + " reads of a sector)"
                                                        : "burst (every block read once, not verified)"));
    log.line("Read offset:    " + std::to_string(o.offset) + " samples");
    log.line("Output:         " + std::string(o.format == Format::Flac ? "FLAC" : "WAV") + ", folder " + o.dir);
    log.line("");
    log.text(table);
    log.line("");
    log.line("freedb ID:      " + (ids.freedb.empty() ? std::string("-") : ids.freedb));
    log.line("MusicBrainz ID: " + (ids.musicbrainz.empty() ? std::string("-") : ids.musicbrainz));
    for (const Track& t : toc.tracks)
        if (!t.audio) log.line("Track " + std::to_string(t.number) + ": data track, not copied");
    log.line("");

    ReaderSettings settings;
    settings.secure = o.secure;
    settings.max_reads = o.max_reads;
    settings.max_unreadable = static_cast<std::uint32_t>(o.max_unreadable) * 75;
    Reader reader([&drive](std::uint8_t* out, std::uint32_t lba, std::uint32_t n) { return drive.read(out, lba, n); },
                  settings, first_audio->start, last_audio->start + last_audio->length - 1);
    reader.set_alive_check([&drive] { return drive.disc_present(); });
    {
        // One sector first: a drive that reads no audio at all (no read
        // method works) is told apart from a disc with bad sectors.
        std::vector<std::uint8_t> probe(kSectorBytes);
        bool readable = false;
        for (int attempt = 0; attempt < 3 && !readable; ++attempt) readable = drive.read(probe.data(), chosen.front()->start, 1);
        if (!readable) {
            std::fprintf(stderr, "vanto_rip: the drive reads no audio sector (LBA %u failed three times)\n",
                         chosen.front()->start);
            log.line("Stopped: the drive reads no audio sector (LBA " + std::to_string(chosen.front()->start) +
                     " failed three times).");
            return finish(log, kNoDrive);
        }
    }
    Progress progress(o.progress ? stderr : nullptr);
    std::vector<TrackReport> results;
    bool all_good = true;
    for (const Track* t : chosen) {
        TrackReport r;
        r.track = t;
        r.file = track_file_name(o.name_template, t->number);
        const std::string path = join_path(o.dir, r.file);
        AudioWriter writer;
        if (!writer.open(path, o.format, o.overwrite, error)) {
            std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
            log.line("Stopped: " + error);
            return finish(log, kNoDrive);
        }
        TrackChecksums sums(static_cast<std::uint64_t>(t->length) * 588, t == first_audio, t == last_audio);
        bool write_failed = false;
        const Window w = track_window(*t, o.offset);
        progress.start(t->number, w.sectors);
        reader.start_track();
        std::int64_t stopped_at = -1;
        const bool done = extract_track(
            toc, *t, o.offset, reader, r.stats, [] { return interrupted(); },
            [&progress](std::uint32_t n) { progress.advance(n); },
            [&](const std::uint8_t* data, std::size_t bytes) {
                sums.update(data, bytes);
                if (!writer.write(data, bytes, error)) {
                    write_failed = true;
                    return false;
                }
                return true;
            },
            stopped_at);
        if (!done) {
            std::fputc('\n', stderr);
            if (write_failed) {
                std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
                log.line("Stopped: " + error);
                writer.discard();
                return finish(log, kNoDrive);
            }
            const std::string where = "track " + std::to_string(t->number) + " at LBA " + std::to_string(stopped_at);
            if (reader.drive_lost()) {
                std::fprintf(stderr, "vanto_rip: the drive stopped answering (or lost its disc) in %s\n",
                             where.c_str());
                log.line("Stopped: the drive stopped answering (or lost its disc) in " + where + ".");
                writer.discard();
                log.line("The partial file " + r.file + " was removed.");
                return finish(log, kNoDrive);
            }
            if (reader.gave_up()) {
                // A long run of unreadable sectors: a vanished or ruined
                // area; the rest of the track is not tried sector by sector.
                const std::uint32_t from = reader.unreadable_from();
                const std::string why = std::to_string(o.max_unreadable) + " s of unreadable audio in a row from LBA " +
                                        std::to_string(from) + " (disc " + msf(from) + ")";
                std::printf("Track %2d  %s  GIVEN UP: %s\n", t->number, r.file.c_str(), why.c_str());
                log.line("Track " + std::to_string(t->number));
                log.line("  File:            " + r.file);
                log.line("  Status:          GIVEN UP: " + why + ", stopped at LBA " + std::to_string(stopped_at));
                if (o.keep_partial) {
                    std::string ignored;
                    const bool kept = writer.close(ignored);
                    log.line(kept ? "  The partial file is kept." : "  The partial file could not be kept: " + ignored);
                } else {
                    writer.discard();
                    log.line("  The partial file was removed.");
                }
                log.line("");
                all_good = false;
                continue;
            }
            log.line("Interrupted by signal " + std::to_string(interrupt_signal()) + " in " + where + ".");
            if (o.keep_partial) {
                std::string kept_error;
                if (writer.close(kept_error))
                    log.line("The partial file " + r.file + " is kept.");
                else
                    log.line("The partial file could not be kept: " + kept_error);
            } else {
                writer.discard();
                log.line("The partial file " + r.file + " was removed.");
            }
            std::fprintf(stderr, "vanto_rip: interrupted in %s\n", where.c_str());
            return finish(log, kInterrupted);
        }
        if (!writer.close(error)) {
            std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
            log.line("Stopped: " + error);
            return finish(log, kNoDrive);
        }
        progress.finish();
        r.crc = sums.crc32();
        r.ar1 = sums.accuraterip_v1();
        r.ar2 = sums.accuraterip_v2();
        const bool good = r.confirmed();
        all_good = all_good && good;
        std::size_t bad = 0;
        for (const SectorEvent& e : r.stats.events) bad += event_is_failure(e) ? 1 : 0;
        std::printf("Track %2d  %s  CRC32 %s  AccurateRip v1 %s  v2 %s  %s\n", t->number, r.file.c_str(),
                    hex8(r.crc).c_str(), hex8(r.ar1).c_str(), hex8(r.ar2).c_str(),
                    !good ? (std::to_string(bad) + " position(s) not confirmed").c_str()
                    : o.secure ? "OK" : "copied, not verified");
        for (const SectorEvent& e : r.stats.events)
            if (event_is_failure(e))
                std::printf("          LBA %u (disc %s): %s\n", e.lba, msf(e.lba).c_str(), event_text(e.kind));
        log.track(r, o.secure);
        results.push_back(r);
    }

    if (o.cue) {
        std::vector<CueTrack> cue_tracks;
        for (const TrackReport& r : results) cue_tracks.push_back({r.track, r.file});
        const std::string path = join_path(o.dir, o.cue_name);
        const std::string text = cue_sheet(toc, cue_tracks, ids);
        if (!write_whole_file(path, text, o.overwrite, error)) {
            std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
            log.line("The CUE sheet " + path + " could not be written: " + error);
            return finish(log, kNoDrive);
        }
        log.line("CUE sheet:      " + o.cue_name);
    }
    // Burst mode reads every sector once: what it copied is not confirmed.
    const char* result = !all_good   ? "Some positions could not be read or confirmed."
                         : o.secure ? "All tracks copied and confirmed."
                                    : "All tracks copied (burst mode: read once, not verified).";
    log.line(result);
    log.line("Read commands:  " + std::to_string(drive.commands()));
    std::printf("%s\n", result);
    return finish(log, all_good ? kOk : kRipErrors);
}
