// vanto_rip: copies the audio tracks of a CD exactly, with checksums,
// disc identifiers, a CUE sheet and a log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accuraterip.h"
#include "cache.h"
#include "checksum.h"
#include "ctdb.h"
#include "cue.h"
#include "disc_details.h"
#include "discid.h"
#include "console.h"
#include "drive.h"
#include "drive_offset.h"
#include "formats.h"
#include "interrupt.h"
#include "log.h"
#include "lookup.h"
#include "offset.h"
#include "options.h"
#include "outfile.h"
#include "output.h"
#include "progress.h"
#include "reader.h"
#include "rip_map.h"
#include "tags.h"
#include "toc.h"

#ifndef VANTO_RIP_VERSION
#define VANTO_RIP_VERSION "0"
#endif

namespace {

using namespace rip;

enum Exit { kOk = 0, kRipErrors = 1, kUsage = 2, kNoDrive = 3, kContradicted = 4, kInterrupted = 130 };

enum class Mode { Burst, Secure, Fast };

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
    if (o.has_drive && !o.device_path.empty()) return drive.open_path(o.device_path, error);
    if (o.has_drive) return drive.open(o.family, o.drive_number, error);
    std::string note;
    for (const DriveInfo& d : list_drives(note))
        if (d.disc) return drive.open(d.family, d.number, error);
    error = "no drive holds a disc (see --list)";
    return false;
}

bool read_toc(Drive& drive, Toc& toc, std::string& error) {
    TOC_INFORMATION raw{};
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) ok = drive.read_toc(raw, error);
    return ok && parse_toc(raw, toc, error);
}

std::uint32_t freedb_value(const DiscIds& ids) {
    return ids.freedb.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(ids.freedb.c_str(), nullptr, 16));
}

std::size_t audio_index(const Toc& toc, const Track* t) {
    std::size_t n = 0;
    for (const Track& u : toc.tracks) {
        if (&u == t) break;
        n += u.audio ? 1 : 0;
    }
    return n;
}

// The read offset when none is given: the drive offset list's value for the drive.
std::string default_offset(const Options& o, const LookupSettings& net, const DriveInfo& info, int& offset) {
    std::string list, error;
    if (!o.drive_offsets.empty()) {
        std::ifstream in(o.drive_offsets, std::ios::binary);
        if (!in) return "none: cannot read the drive offset list " + o.drive_offsets;
        list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (!o.network) {
        return "none: no drive offset list without the network";
    } else {
        const Lookup l = lookup_drive_offsets(net, list);
        if (l.state == LookupState::Missing) return "none: the drive offset list is not on the server";
        if (l.state == LookupState::Failed) return "none: the drive offset list could not be fetched (" + l.error + ")";
    }
    const std::string name = info.vendor + " - " + info.product;
    if (drive_offset_from_list(list, info.vendor, info.product, offset, error))
        return "from the drive offset list, " + name;
    if (!error.empty()) return "none: the drive offset list given is " + error;
    return "none: " + name + " is not in the drive offset list";
}

// Puts the log in place at the end of a rip that opened it; a log that
// cannot be put in place turns a good outcome into an output error.
int finish(RipLog& log, int code) {
    std::string error;
    if (log.finish(error)) return code;
    std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
    return code == kOk || code == kRipErrors || code == kContradicted ? kNoDrive : code;
}

std::string now_text() {
    char s[64];
    const std::time_t t = std::time(nullptr);
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
    return s;
}


// What the log says before the first track.
struct LogHeader {
    const std::string &mode_text, &offset_source, &table;
    const DiscIds& ids;
    std::string ar_path;
    const Toc& toc;
    const std::vector<std::string>& db_lines;
    std::string ar_url;  // the AccurateRip file asked for, "" when the lookup failed
};

void write_log_header(RipLog& log, const Options& o, const Drive& drive, const LogHeader& h) {
    const DiscIds& ids = h.ids;
    log.line("vanto_rip " + std::string(VANTO_RIP_VERSION) + ", " + now_text());
    log.line("");
    log.line("Drive:          " + drive.name() + ", " + drive.info().identification());
    log.line("Read method:    " + drive.read_method());
    log.line("Read mode:      " + h.mode_text);
    log.line("Read offset:    " + std::to_string(o.offset) + " samples (" + h.offset_source + ")");
    log.line("Output:         " + std::string(format_info(o.format).label) + ", folder " + o.dir);
    log.line("");
    log.text(h.table);
    log.line("");
    log.line("freedb ID:      " + (ids.freedb.empty() ? std::string("-") : ids.freedb));
    log.line("MusicBrainz ID: " + (ids.musicbrainz.empty() ? std::string("-") : ids.musicbrainz));
    log.line("AccurateRip ID: " + h.ar_path);
    log.line("CTDB TOC:       " + ctdb_toc(h.toc));
    for (const Track& t : h.toc.tracks)
        if (!t.audio) log.line("Track " + std::to_string(t.number) + ": data track, not copied");
    for (const std::string& l : h.db_lines) log.line(l);
    if (o.network) {
        if (!h.ar_url.empty()) log.line("                " + h.ar_url);
        log.line("CTDB:           verification only; repair from the database's parity data is not done");
    }
    log.line("");
}

// The CUE sheet of the track files, or the image and its sheet: kOk or the
// status that stops the rip.
struct Sheets {
    const Toc& toc;
    const DiscIds& ids;
    const std::vector<TrackReport>& results;
    const Track* first_audio;
    bool htoa_kept, given_up;
    const std::string &htoa_file, &image_name;
};

int write_sheets(const Options& o, const Sheets& in, RipLog& log, std::string& error) {
    const Toc& toc = in.toc;
    const DiscIds& ids = in.ids;
    const std::vector<TrackReport>& results = in.results;
    const Track* first_audio = in.first_audio;
    const bool htoa_kept = in.htoa_kept, given_up = in.given_up;
    const std::string &htoa_file = in.htoa_file, &image_name = in.image_name;
    if (o.image) {
        // The track files, in disc order, become one file; its CUE sheet places every index in it.
        const std::string image_path = join_path(o.dir, image_name);
        std::vector<std::string> parts;
        if (htoa_kept) parts.push_back(join_path(o.dir, htoa_file));
        for (const TrackReport& r : results) parts.push_back(join_path(o.dir, r.file));
        std::vector<const Track*> image_tracks;
        for (const TrackReport& r : results) image_tracks.push_back(r.track);
        if (given_up) {
            const std::string line = "Image:          not made (a track was given up); the track files are kept";
            say("%s\n", line.c_str());
            log.line(line);
        } else {
            AudioWriter image;
            bool made = image.open(image_path, o.format, o.overwrite, error);
            for (std::size_t i = 0; made && i < parts.size(); ++i) made = append_audio_file(image, parts[i], error);
            made = made && image.close(error);
            if (!made) image.discard();
            const std::string text =
                cue_sheet_image(toc, image_tracks, image_name, htoa_kept ? 0 : first_audio->start, ids);
            if (!made || !write_whole_file(join_path(o.dir, o.cue_name), text, o.overwrite, error)) {
                warn("%s\n", error.c_str());
                log.line("The image " + image_path + " or its CUE sheet could not be written: " + error);
                return kNoDrive;
            }
            for (const std::string& p : parts) std::remove(p.c_str());
            log.line("Image:          " + image_name + " (the track files joined and removed)");
            log.line("CUE sheet:      " + o.cue_name);
        }
    } else if (o.cue) {
        std::vector<CueTrack> cue_tracks;
        for (const TrackReport& r : results) cue_tracks.push_back({r.track, r.file});
        const std::string path = join_path(o.dir, o.cue_name);
        const std::string text = cue_sheet(toc, cue_tracks, ids, htoa_kept ? htoa_file : "");
        if (!write_whole_file(path, text, o.overwrite, error)) {
            warn("%s\n", error.c_str());
            log.line("The CUE sheet " + path + " could not be written: " + error);
            return kNoDrive;
        }
        log.line("CUE sheet:      " + o.cue_name);
    }
    return kOk;
}

// The tracks to copy (the audio tracks asked for, every one by default)
// and the disc's first and last audio track: kOk or the exit status.
int choose_tracks(const Options& o, const Toc& toc, std::vector<const Track*>& chosen, const Track*& first_audio,
                  const Track*& last_audio) {
    for (const Track& t : toc.tracks)
        if (t.audio) {
            if (!first_audio) first_audio = &t;
            last_audio = &t;
        }
    if (o.tracks.empty()) {
        for (const Track& t : toc.tracks) {
            if (t.audio) chosen.push_back(&t);
            else say("Track %d is a data track: skipped\n", t.number);
        }
    } else {
        for (int n : o.tracks) {
            const Track* t = toc.find(n);
            if (!t) {
                warn("the disc has no track %d (tracks %d to %d)\n", n, toc.first, toc.last);
                return kUsage;
            }
            if (t->audio) chosen.push_back(t);
            else say("Track %d is a data track: skipped\n", n);
        }
    }
    if (chosen.empty()) {
        warn("no audio track to copy\n");
        return kNoDrive;
    }
    return kOk;
}

// Whether secure reading is guided by the drive's C2 error pointers: by
// default where a pass-through drive reports them, never with --no-c2 or in
// burst mode. `text` says what was chosen and why, for the log ("" when
// nothing is read securely). The drive's answer to the probe read at
// `probe_lba` also shows that it reads audio at all (`read_audio`).
bool c2_choice(const Options& o, Mode mode, Drive& drive, std::uint32_t probe_lba, std::string& text,
               bool& read_audio) {
    if (mode == Mode::Burst) return false;
    if (o.c2 == Options::C2::Off) {
        text = "not used (--no-c2): every block read twice";
        return false;
    }
    std::string why;
    if (drive.c2_reported(probe_lba, why)) {
        read_audio = true;
        text = "C2-guided: every block read once with C2 error pointers, flagged sectors and their "
               "neighbours read again from the disc until a read has no C2 errors, and one unflagged sector "
               "in 1560, chosen at random, read again to check the pointers";
        return true;
    }
    text = (o.c2 == Options::C2::Asked ? "C2-guided asked for, but " : "not used: ") + why + ": every block read twice";
    return false;
}

// One drive's rip, from its name to the result: the steps of a rip, with
// one way out (a message and a status) at each.
int rip_disc(Options o, Drive& drive, ProgressBoard* board, std::size_t slot) {
    std::string error;
    const std::string extension = format_info(o.format).extension;
    say("Drive: %s, %s\n", drive.name().c_str(), drive.info().identification().c_str());
    std::string words;
    const DriveState ready = drive.wait_ready(o.wait_seconds, [] { return interrupted(); }, words);
    if (ready != DriveState::Ready) {
        if (interrupted()) {
            warn("interrupted while waiting for a disc\n");
            return kInterrupted;
        }
        const char* what = ready == DriveState::NoDisc          ? "no disc in the drive"
                           : ready == DriveState::BecomingReady ? "the disc did not become ready in time"
                           : ready == DriveState::Gone          ? "the drive does not answer"
                                                                : "the drive is not ready";
        warn("%s (%s)\n", what, words.c_str());
        return kNoDrive;
    }
    Toc toc;
    _DISK_INFORMATION disc_info;
    if (!read_toc(drive, toc, error) || (drive.disc_info(disc_info) && !check_capacity(toc, disc_info, error))) {
        warn("%s\n", error.c_str());
        return kNoDrive;
    }
    std::vector<std::string> detail_notes;
    read_disc_details(drive, toc, detail_notes);
    const DiscIds ids = disc_ids(toc);
    std::string table = toc_table(toc) + disc_details_text(toc);
    for (const std::string& n : detail_notes) table += "(" + n + ")\n";
    say("%s", table.c_str());
    say("freedb ID: %s\nMusicBrainz ID: %s\n", ids.freedb.empty() ? "-" : ids.freedb.c_str(),
                ids.musicbrainz.empty() ? "-" : ids.musicbrainz.c_str());
    if (!ids.error.empty()) say("(disc identifiers: %s)\n", ids.error.c_str());
    const ArDiscId ar_id = accuraterip_id(toc, freedb_value(ids));
    say("AccurateRip file: %s\n", ar_id.path().c_str());
    say("CTDB TOC: %s\n", ctdb_toc(toc).c_str());
    if (o.info) return kOk;


    // Which tracks.
    std::vector<const Track*> chosen;
    const Track* first_audio = nullptr;
    const Track* last_audio = nullptr;
    const int chosen_code = choose_tracks(o, toc, chosen, first_audio, last_audio);
    if (chosen_code != kOk) return chosen_code;
    // The hidden track before track 1: the first track's pregap from LBA 0,
    // copied when track 1 is.
    const bool htoa = first_audio && first_audio->pregap > 0 && first_audio->pregap == first_audio->start &&
                      first_audio->session == 1 && chosen.front() == first_audio;
    const std::string htoa_file = htoa ? track_file_name(o.name_template, 0) : "";
    const std::string image_name = !o.image_name.empty() ? o.image_name : std::string("disc") + extension;
    if (o.image) {
        for (std::size_t i = 1; i < chosen.size(); ++i)
            if (chosen[i]->start != chosen[i - 1]->start + chosen[i - 1]->length) {
                warn("--image needs the audio tracks in one run (a data track lies "
                                     "between tracks %d and %d)\n", chosen[i - 1]->number, chosen[i]->number);
                return kUsage;
            }
        if (!check_file_name(image_name, "the image's name", error)) {
            warn("%s\n", error.c_str());
            return kUsage;
        }
    }
    if (!o.find_offset) {
        // Every output named and checked before anything is read or written (--find-offset writes nothing).
        std::vector<std::string> track_files, outputs;
        if (htoa) track_files.push_back(htoa_file);
        if (o.image) track_files.push_back(image_name);
        if (!o.map_name.empty()) track_files.push_back(o.map_name);
        for (const Track* t : chosen) track_files.push_back(track_file_name(o.name_template, t->number));
        if (!check_name_collisions(o, track_files, error)) {
            warn("%s\n", error.c_str());
            return kUsage;
        }
        for (const std::string& f : track_files) outputs.push_back(join_path(o.dir, f));
        if (o.cue) outputs.push_back(join_path(o.dir, o.cue_name));
        if (!o.no_log) outputs.push_back(join_path(o.dir, o.log_name));
        const std::string in_the_way = outputs_in_the_way(outputs, o.overwrite);
        if (!in_the_way.empty()) {
            warn("%s\n", in_the_way.c_str());
            return kNoDrive;
        }
    }

    // The databases: asked once, before the rip.
    const AnswerCache cache(default_cache_folder());
    LookupSettings net;
    net.accuraterip_url = o.accuraterip_url;
    net.ctdb_url = o.ctdb_url;
    net.http.timeout_seconds = o.network_timeout;
    net.http.connect_timeout_seconds = std::min(5, o.network_timeout);
    net.http.user_agent = "vanto_rip/" VANTO_RIP_VERSION;
    net.cache = &cache;
    net.http.cancel = [] { return interrupted(); };
    ArLookup ar;
    CtdbLookup ctdb;
    std::vector<std::string> db_lines;
    if (o.network) {
        ar = lookup_accuraterip(ar_id, net);
        db_lines.push_back("AccurateRip:    " + ar.text());
        if (!o.find_offset) {
            ctdb = lookup_ctdb(toc, net);
            db_lines.push_back("CTDB:           " + ctdb.text());
        }
    } else {
        db_lines.push_back("Databases:      not asked (--no-network)");
    }
    for (const std::string& l : db_lines) say("%s\n", l.c_str());
    if (interrupted()) {
        warn("interrupted during the database lookups\n");
        return kInterrupted;
    }
    const bool ar_found = ar.state == LookupState::Found;
    const bool ctdb_found = ctdb.state == LookupState::Found;

    if (o.find_offset) {
        if (!ar_found) {
            warn("the read offset cannot be found: AccurateRip %s\n", ar.text().c_str());
            return kRipErrors;
        }
        const OffsetSearch s = find_read_offset(toc, ar.records, [&drive](std::uint8_t* out, std::uint32_t lba) {
            for (int attempt = 0; attempt < 3; ++attempt)
                if (drive.read(out, lba, 1)) return true;
            return false;
        });
        if (!s.found()) {
            say("Read offset: not found (%d track(s) tried; no offset within %d samples either way matches)\n",
                        s.tracks_tried, kOffsetWindow);
            return kRipErrors;
        }
        const int best = s.best();
        say("Read offset: %+d samples (%d of %d track(s) agree); rip with --offset %d\n", best,
                    s.votes.at(best), s.tracks_tried, best);
        for (const auto& v : s.votes)
            if (v.first != best) say("  also matching: %+d samples (%d track(s))\n", v.first, v.second);
        return kOk;
    }

    std::string offset_source = "given";
    if (!o.offset_given) offset_source = default_offset(o, net, drive.info(), o.offset);
    say("Read offset: %d samples (%s)\n", o.offset, offset_source.c_str());

    // Fast secure mode when a database knows the disc and no mode is given.
    const Mode mode = o.mode_given ? (o.secure ? Mode::Secure : Mode::Burst)
                                   : (ar_found || ctdb_found ? Mode::Fast : Mode::Secure);
    // Secure reading guided by the drive's C2 error pointers, where it reports them.
    std::string c2_text;
    bool reads_audio = false;
    const bool c2 = c2_choice(o, mode, drive, chosen.front()->start, c2_text, reads_audio);
    const std::string reads_text = "; up to " + std::to_string(o.max_reads) + " reads of a sector)";
    const std::string secure_text =
        c2 ? "secure (C2-guided: every block read once with C2 error pointers, flagged sectors, their neighbours "
             "and one unflagged sector in 1560 read again from the disc" + reads_text
           : "secure (every block read twice, cache defeated between the reads" + reads_text;
    std::string mode_text = mode == Mode::Burst ? "burst (every block read once, not verified)" : secure_text;
    if (mode == Mode::Fast)
        mode_text = "fast secure (every block read once; a track the databases do not confirm with a confidence of "
                    "at least " + std::to_string(o.min_confidence) + " is read again in " + secure_text + ")";
    else if (!o.mode_given)
        mode_text += o.network ? (ar.state == LookupState::Failed && ctdb.state == LookupState::Failed
                                      ? ", the databases did not answer"
                                      : ", no database knows the disc")
                               : ", no lookups";

    if (!make_folder(o.dir, error)) {
        warn("%s\n", error.c_str());
        return kNoDrive;
    }
    RipLog log;
    if (!o.no_log && !log.open(join_path(o.dir, o.log_name), o.overwrite, error)) {
        warn("%s\n", error.c_str());
        return kNoDrive;
    }
    // The one way out once the log is open: the message on stderr and in the log, the status.
    const auto stop = [&log](int code, const std::string& message) {
        warn("%s\n", message.c_str());
        log.line("Stopped: " + message);
        return finish(log, code);
    };
    write_log_header(log, o, drive, LogHeader{mode_text, offset_source, table, ids, ar_id.path(), toc, db_lines,
                                              ar.state != LookupState::Failed ? ar.url : ""});

    const auto source = [&drive](std::uint8_t* out, std::uint32_t lba, std::uint32_t n) { return drive.read(out, lba, n); };
    const std::uint32_t far_high = last_audio->start + last_audio->length - 1;
    ReaderSettings settings;
    settings.max_reads = o.max_reads;
    settings.max_unreadable = static_cast<std::uint32_t>(o.max_unreadable) * 75;
    settings.secure = true;
    Reader secure_reader(source, settings, first_audio->start, far_high);
    settings.secure = false;
    Reader burst_reader(source, settings, first_audio->start, far_high);
    drive.set_far(first_audio->start, far_high);
    if (c2)
        secure_reader.set_c2_source([&drive](std::uint8_t* out, std::uint8_t* pointers, std::uint32_t lba,
                                             std::uint32_t n, bool fresh) {
            return drive.read_c2(out, pointers, lba, n, fresh);
        });
    if (!c2_text.empty()) {
        log.line("C2 pointers:    " + c2_text);
        log.line("");
        say("C2 pointers: %s\n", c2_text.c_str());
    }
    for (Reader* r : {&secure_reader, &burst_reader}) {
        r->set_alive_check([&drive] { return drive.disc_present(); });
        r->set_failure_text([&drive] { return drive.last_error(); });
    }
    {
        // One sector first: a drive that reads no audio at all (no read
        // method works) is told apart from a disc with bad sectors.
        std::vector<std::uint8_t> probe(kSectorBytes);
        bool readable = reads_audio;  // the read with C2 pointers showed it
        for (int attempt = 0; attempt < 3 && !readable; ++attempt) readable = drive.read(probe.data(), chosen.front()->start, 1);
        if (!readable) {
            warn("the drive reads no audio sector (LBA %u failed three times): %s\n",
                         chosen.front()->start, drive.last_error().c_str());
            log.line("Stopped: the drive reads no audio sector (LBA " + std::to_string(chosen.front()->start) +
                     " failed three times): " + drive.last_error() + ".");
            return finish(log, kNoDrive);
        }
    }
    const CtdbImage image = ctdb_image(toc);
    RipMap map(toc.leadout);
    Progress progress(o.progress ? stderr : nullptr);
    if (board) progress.set_board(board, slot, console_prefix());

    // Copies one track through `reader` into its file (`again`: a second time); kOk, kGivenUp (the track is left out, the rip
    // goes on) or the exit status that stops the rip.
    constexpr int kGivenUp = -1;
    bool given_up = false;
    std::pair<std::uint32_t, std::uint64_t> part;
    std::vector<std::uint8_t> window;  // the samples around the track's sector 450, for the offset check
    const auto copy = [&](const Track* t, Reader& reader, TrackReport& r, bool again) -> int {
        r.track = t;
        r.file = track_file_name(o.name_template, t->number);
        r.stats = ReadStats{};
        const std::string path = join_path(o.dir, r.file);
        AudioWriter writer;
        // A track read again replaces the file its first read wrote.
        if (!writer.open(path, o.format, o.overwrite || again, error)) {
            return stop(kNoDrive, error);
        }
        writer.set_tags(track_tags(toc, *t, ids));
        TrackChecksums sums(static_cast<std::uint64_t>(t->length) * 588, t == first_audio, t == last_audio);
        CtdbTrackCrc ctdb_crc(image, *t);
        // Track bytes [from, to): sector 450 and kOffsetWindow samples either side.
        const std::uint64_t win_from = (450ull * 588 - kOffsetWindow) * 4, win_to = win_from + (588 + 2 * kOffsetWindow) * 4;
        window.clear();
        std::uint64_t at = 0;
        bool write_failed = false;
        const Window w = track_window(*t, o.offset);
        progress.start(t->number, w.sectors);
        map.start(static_cast<std::uint32_t>(std::max<std::int64_t>(0, w.first_lba)));
        reader.start_track();
        std::int64_t stopped_at = -1;
        const bool done = extract_track(
            toc, *t, o.offset, reader, r.stats, [] { return interrupted(); },
            [&](std::uint32_t n) {
                progress.advance(n);
                map.advance(n);
            },
            [&](const std::uint8_t* data, std::size_t bytes) {
                sums.update(data, bytes);
                ctdb_crc.update(data, bytes);
                if (ar_found && at < win_to && at + bytes > win_from) {
                    const std::uint64_t a = std::max(at, win_from), b = std::min<std::uint64_t>(at + bytes, win_to);
                    window.insert(window.end(), data + (a - at), data + (b - at));
                }
                at += bytes;
                if (!writer.write(data, bytes, error)) {
                    write_failed = true;
                    return false;
                }
                return true;
            },
            stopped_at);
        if (!done) {
            if (!board) std::fputc('\n', stderr);
            if (write_failed) {
                writer.discard();
                return stop(kNoDrive, error);
            }
            const std::string where = "track " + std::to_string(t->number) + " at LBA " + std::to_string(stopped_at);
            if (reader.drive_lost()) {
                warn("the drive stopped answering (or lost its disc) in %s: %s\n",
                             where.c_str(), drive.last_error().c_str());
                log.line("Stopped: the drive stopped answering (or lost its disc) in " + where + ": " +
                         drive.last_error() + ".");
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
                say("Track %2d  %s  GIVEN UP: %s\n", t->number, r.file.c_str(), why.c_str());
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
                return kGivenUp;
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
            warn("interrupted in %s\n", where.c_str());
            return finish(log, kInterrupted);
        }
        if (!writer.close(error)) {
            return stop(kNoDrive, error);
        }
        progress.finish();
        for (const SectorEvent& e : r.stats.events) map.mark(e);
        r.crc = sums.crc32();
        r.ar1 = sums.accuraterip_v1();
        r.ar2 = sums.accuraterip_v2();
        part = ctdb_crc.part();
        return kOk;
    };
    const auto show = [&](const TrackReport& r, const char* what) {
        std::size_t bad = 0;
        for (const SectorEvent& e : r.stats.events) bad += event_is_failure(e) ? 1 : 0;
        say("Track %2d  %s  CRC32 %s  AccurateRip v1 %s  v2 %s  %s\n", r.track->number, r.file.c_str(),
                    hex8(r.crc).c_str(), hex8(r.ar1).c_str(), hex8(r.ar2).c_str(),
                    r.confirmed() ? what : (std::to_string(bad) + " position(s) not confirmed").c_str());
        for (const SectorEvent& e : r.stats.events)
            if (event_is_failure(e))
                say("          LBA %u (disc %s): %s%s\n", e.lba, msf(e.lba).c_str(), event_text(e.kind),
                            e.error.empty() ? "" : ("; " + e.error).c_str());
        if (!r.accuraterip.empty()) say("          AccurateRip: %s\n", r.accuraterip.c_str());
    };

    struct Copied {
        TrackReport report;
        ArVerdict ar;
        std::pair<std::uint32_t, std::uint64_t> part;
        std::vector<std::uint8_t> window;
        bool settled = false;
        bool given_up = false;
    };
    std::vector<Copied> copied;
    const auto judge = [&](Copied& c) {
        if (ar_found) {
            c.ar = accuraterip_verdict(ar.records, audio_index(toc, c.report.track), c.report.ar1, c.report.ar2);
            c.report.accuraterip = c.ar.text();
        }
        // A match settles only a track read without failures (zeros where AccurateRip does not look would pass).
        c.settled = c.ar.kind == ArVerdict::Match && c.ar.confidence >= static_cast<unsigned>(o.min_confidence) &&
                    c.report.confirmed();
    };
    // The CTDB verdict over the copied tracks, when they make the whole image.
    const auto whole_disc = [&] {
        std::size_t audio = 0;
        for (const Track& t : toc.tracks) audio += t.audio ? 1 : 0;
        return ctdb_found && image.valid && !given_up && chosen.size() == audio && copied.size() == audio;
    };
    const auto ctdb_now = [&] {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> parts;
        for (const Copied& c : copied) parts.push_back(c.part);
        const std::uint32_t crc = ctdb_combine(parts);
        return std::make_pair(crc, ctdb_verdict(ctdb.entries, crc));
    };

    // The hidden track: kept as its own file when it holds anything but
    // silence; it is in no database's checksums.
    bool htoa_kept = false;
    if (htoa) {
        Toc with_htoa = toc;
        Track zero;
        zero.number = 0;
        zero.start = 0;
        zero.length = first_audio->start;
        with_htoa.tracks.insert(with_htoa.tracks.begin(), zero);
        const std::string path = join_path(o.dir, htoa_file);
        AudioWriter writer;
        if (!writer.open(path, o.format, o.overwrite, error)) {
            return stop(kNoDrive, error);
        }
        Reader& reader = mode == Mode::Burst ? burst_reader : secure_reader;
        ReadStats stats;
        bool silent = true, write_failed = false;
        TrackChecksums sums(static_cast<std::uint64_t>(zero.length) * 588, false, false);
        std::int64_t stopped_at = -1;
        progress.start(0, track_window(zero, o.offset).sectors);
        reader.start_track();
        const bool done = extract_track(
            with_htoa, with_htoa.tracks.front(), o.offset, reader, stats, [] { return interrupted(); },
            [&progress](std::uint32_t n) { progress.advance(n); },
            [&](const std::uint8_t* data, std::size_t bytes) {
                for (std::size_t i = 0; i < bytes && silent; ++i) silent = data[i] == 0;
                sums.update(data, bytes);
                if (!writer.write(data, bytes, error)) write_failed = true;
                return !write_failed;
            },
            stopped_at);
        progress.finish();
        if (!done) {
            writer.discard();
            const std::string why = write_failed ? error : interrupted() ? "interrupted" : drive.last_error();
            warn("the hidden track before track 1 was not copied: %s\n", why.c_str());
            log.line("Stopped: the hidden track before track 1 was not copied: " + why);
            return finish(log, interrupted() ? kInterrupted : kNoDrive);
        }
        std::string line = "Hidden track:   LBA 0 to " + std::to_string(zero.length - 1) + " (" + msf(zero.length) + ")";
        if (silent) {
            writer.discard();
            line += ", silence: not copied (a PREGAP in the CUE sheet)";
        } else if (!writer.close(error)) {
            return stop(kNoDrive, error);
        } else {
            htoa_kept = true;
            line += ", copied to " + htoa_file + ", CRC32 " + hex8(sums.crc32()) +
                    " (not in the AccurateRip and CTDB checksums)";
            if (stats.failed()) line += ", with positions not confirmed";
        }
        say("%s\n", line.c_str());
        log.line(line);
        log.line("");
    }

    // First pass: every track once (burst and fast secure) or twice (secure).
    for (const Track* t : chosen) {
        Copied c;
        const int code = copy(t, mode == Mode::Secure ? secure_reader : burst_reader, c.report, false);
        if (code == kGivenUp) {
            given_up = true;
            continue;
        }
        if (code != kOk) return code;
        c.part = part;
        c.window.swap(window);
        judge(c);
        if (c.settled) {
            c.report.settled = "AccurateRip (" + c.ar.text() + ")";
            c.report.status = "copied, verified by the database";
        }
        show(c.report, c.settled ? "verified by the database" : (mode == Mode::Burst ? "copied, not verified" : "OK"));
        if (mode != Mode::Fast) log.track(c.report, mode != Mode::Burst);
        copied.push_back(std::move(c));
    }
    {
        // Tracks that all miss the database's checksums: a wrong read offset shows in their sector 450.
        std::map<int, int> votes;
        int mismatched = 0;
        for (const Copied& c : copied) {
            if (c.ar.kind != ArVerdict::Mismatch) continue;
            ++mismatched;
            for (const auto& m : offsets_matching(c.window, ar.records, audio_index(toc, c.report.track)))
                if (m.first != 0) ++votes[m.first];
        }
        if (mismatched && !votes.empty()) {
            OffsetSearch found;
            found.votes = votes;
            const int total = o.offset + found.best();
            const std::string line = "AccurateRip: sector 450 of " + std::to_string(votes[found.best()]) + " of " +
                                     std::to_string(mismatched) + " mismatching track(s) matches " +
                                     std::to_string(found.best()) + " samples further on: the drive's read offset is "
                                     "probably " + std::to_string(total) + " (rip with --offset " +
                                     std::to_string(total) + ")";
            say("%s\n", line.c_str());
            log.line(line);
        }
    }
    if (mode == Mode::Fast) {
        // CTDB can settle what AccurateRip left open; then the rest is read again.
        if (whole_disc()) {
            const auto v = ctdb_now();
            if (v.second.kind == CtdbVerdict::Match && v.second.confidence >= static_cast<unsigned>(o.min_confidence))
                for (Copied& c : copied)
                    if (!c.settled && c.report.confirmed()) {
                        c.settled = true;
                        c.report.settled = v.second.text();
                        c.report.status = "copied, verified by the database";
                    }
        }
        for (Copied& c : copied) {
            if (c.settled) continue;
            c.report.first_read = "CRC32 " + hex8(c.report.crc) + ", AccurateRip v1 " + hex8(c.report.ar1) + " v2 " +
                                  hex8(c.report.ar2) + (ar_found ? ": " + c.ar.text() : "") +
                                  "; not settled by the databases, read again in secure mode";
            say("Track %2d  not confirmed by the databases: read again in secure mode\n",
                        c.report.track->number);
            const std::uint32_t first_crc = c.report.crc;
            const int code = copy(c.report.track, secure_reader, c.report, true);
            if (code == kGivenUp) {
                given_up = c.given_up = true;
                continue;
            }
            if (code != kOk) return code;
            c.part = part;
            judge(c);
            const bool by_c2 = c.report.stats.method.rfind("C2 pointers (", 0) == 0;
            c.report.settled = !c.report.confirmed() ? ""
                               : by_c2           ? "one read with C2 pointers in secure mode"
                                                 : "two reads in secure mode";
            if (c.report.confirmed() && c.report.crc != first_crc) c.report.settled += " (the first read was wrong)";
            if (c.ar.kind == ArVerdict::Match) c.report.settled += ", and AccurateRip (" + c.ar.text() + ")";
            show(c.report, "OK");
        }
        for (const Copied& c : copied)
            if (!c.given_up) log.track(c.report, true);
    }

    // The results: per track, the CTDB verdict, the summary.
    bool all_good = !given_up;
    for (const Copied& c : copied) all_good = all_good && c.report.confirmed();
    CtdbVerdict ctdb_final;
    const bool ctdb_checked = whole_disc();
    if (ctdb_checked) {
        const auto v = ctdb_now();
        ctdb_final = v.second;
        const std::string line = "CTDB CRC32 " + hex8(v.first) + ": " + v.second.text();
        say("%s\n", line.c_str());
        log.line(line);
    } else if (ctdb_found) {
        say("CTDB: not checked (it needs every audio track copied)\n");
        log.line("CTDB: not checked (it needs every audio track copied)");
    }
    int accurate = 0, unknown = 0, doubt = 0;
    for (const Copied& c : copied) {
        if (c.given_up) continue;
        if (c.ar.kind == ArVerdict::Match || ctdb_final.kind == CtdbVerdict::Match) ++accurate;
        else if (c.ar.kind == ArVerdict::Mismatch || ctdb_final.kind == CtdbVerdict::Mismatch) ++doubt;
        else ++unknown;
    }
    if (o.network) {
        const std::string line = "Databases: " + std::to_string(accurate) + " track(s) accurately ripped, " +
                                 std::to_string(unknown) + " not in the database, " + std::to_string(doubt) +
                                 " in doubt";
        say("%s\n", line.c_str());
        log.line(line);
    }

    // The databases' verdicts in the FLAC files' tags, once known.
    if (format_info(o.format).vorbis_comments && o.network)
        for (const Copied& c : copied) {
            if (c.given_up) continue;
            Tags verdicts;
            if (ar_found) verdicts.push_back({"ACCURATERIPRESULT", c.ar.text()});
            if (ctdb_checked) verdicts.push_back({"CTDBRESULT", ctdb_final.text()});
            if (!verdicts.empty() && !set_flac_tags(join_path(o.dir, c.report.file), verdicts, error)) {
                warn("%s\n", error.c_str());
                log.line(error);
            }
        }
    std::vector<TrackReport> results;
    for (const Copied& c : copied)
        if (!c.given_up) results.push_back(c.report);

    const int sheets = write_sheets(o, Sheets{toc, ids, results, first_audio, htoa_kept, given_up, htoa_file, image_name},
                                    log, error);
    if (sheets != kOk) return finish(log, sheets);
    // Burst mode reads every sector once: what it copied is not confirmed, unless by a database.
    bool all_settled = true;
    for (const Copied& c : copied) all_settled = all_settled && c.settled;
    std::string result = !all_good  ? "Some positions could not be read or confirmed."
                         : doubt    ? "Copied, but the database contradicts " + std::to_string(doubt) +
                                       " track(s): the copy is in doubt."
                         : mode == Mode::Burst && !all_settled ? "All tracks copied (burst mode: read once, not verified)."
                         : all_settled ? "All tracks copied and verified by the database."
                                       : "All tracks copied and confirmed.";
    log.line(result);
    if (!o.map_name.empty()) {
        const std::string path = join_path(o.dir, o.map_name);
        const std::string title = "vanto_rip: " + drive.name() + ", " + drive.info().identification() + ", " +
                                  std::to_string(toc.tracks.size()) + " tracks, " + msf(toc.leadout);
        if (write_whole_file(path, map.svg(title), o.overwrite, error)) {
            log.line("Map:            " + o.map_name);
        } else {
            warn("%s\n", error.c_str());
            log.line("The map " + path + " could not be written: " + error);
        }
    }
    log.line("Read commands:  " + std::to_string(drive.commands()));
    if (!drive.cache_defeat().empty()) log.line("Fresh re-reads: the cache defeated by " + drive.cache_defeat());
    say("%s\n", result.c_str());
    return finish(log, !all_good ? kRipErrors : doubt ? kContradicted : kOk);
}

// Several drives at once: a thread each, on its own handle, into its own
// folder (named after the drive) with its own log. The worst status wins.
int rip_many(const Options& o) {
    std::vector<std::string> paths = o.devices;
    if (o.all_drives) {
        std::string note;
        for (const DriveInfo& d : list_drives(note))
            if (d.family == Family::Nt && d.disc) paths.push_back(d.path);
        if (paths.empty()) {
            std::fprintf(stderr, "vanto_rip: no pass-through drive holds a disc (see --list)\n");
            return kNoDrive;
        }
    }
    ProgressBoard board(o.progress ? stderr : nullptr, paths.size());
    std::vector<int> codes(paths.size(), kNoDrive);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string& path = paths[i];
            const std::string name = path.substr(path.rfind('/') + 1);
            set_console_prefix(name + ": ");
            Options mine = o;
            mine.dir = join_path(o.dir, name);
            Drive drive;
            std::string error;
            if (!drive.open_path(path, error)) {
                warn("%s\n", error.c_str());
                return;
            }
            codes[i] = rip_disc(mine, drive, &board, i);
        });
    for (std::thread& t : threads) t.join();
    int worst = kOk;
    for (int c : codes) {
        if (c == kInterrupted || worst == kInterrupted) worst = kInterrupted;
        else worst = std::max(worst, c);
    }
    return worst;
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
    const std::string extension = format_info(o.format).extension;
    if (o.name_template.empty()) o.name_template = "Track%02d" + extension;
    if (!check_template(o.name_template, error) || !check_output_names(o, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kUsage;
    }
    if (!o.format_given)
        if (const FormatInfo* f = format_of_file(o.name_template)) o.format = f->format;
    if (o.list) return list();

    install_interrupt_handlers();
    if (!o.devices.empty() || o.all_drives) return rip_many(o);
    Drive drive;
    if (!choose_drive(o, drive, error)) {
        std::fprintf(stderr, "vanto_rip: %s\n", error.c_str());
        return kNoDrive;
    }
    return rip_disc(o, drive, nullptr, 0);
}
