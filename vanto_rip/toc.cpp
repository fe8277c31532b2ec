// READ TOC decoding and the TOC table.
#include "toc.h"

#include <cstdio>

namespace rip {

namespace {

std::int64_t descriptor_lba(const TOC_TRACK_DESCRIPTOR& d) {
    return (static_cast<std::int64_t>(d.Address[1]) * 60 + d.Address[2]) * 75 + d.Address[3] - 150;
}

}  // namespace

const Track* Toc::find(int number) const {
    for (const Track& t : tracks)
        if (t.number == number) return &t;
    return nullptr;
}

bool Toc::audio_sector(std::int64_t lba) const {
    for (const Track& t : tracks)
        if (t.audio && lba >= t.start && lba < static_cast<std::int64_t>(t.start) + t.length) return true;
    return false;
}

std::uint32_t Toc::audio_run(std::int64_t lba, std::uint32_t limit, bool& audio) const {
    audio = audio_sector(lba);
    // Whether a sector is audio changes only at the disc's start, a track's
    // start and the lead-out: walk those boundaries while it stays the same.
    const std::int64_t stop = lba + limit;
    std::int64_t end = lba;
    while (end < stop) {
        std::int64_t next = stop;
        if (end < 0) next = std::min<std::int64_t>(next, 0);
        for (const Track& t : tracks)
            if (t.start > end) next = std::min<std::int64_t>(next, t.start);
        if (leadout > end) next = std::min<std::int64_t>(next, leadout);
        end = next;
        if (end < stop && audio_sector(end) != audio) break;
    }
    return static_cast<std::uint32_t>(end - lba);
}

bool parse_toc(const TOC_INFORMATION& raw, Toc& out, std::string& error) {
    out = Toc{};
    const unsigned length = (raw.DataLength[0] << 8) | raw.DataLength[1];
    if (length < 2 + 8) {
        error = "the TOC holds no track";
        return false;
    }
    const unsigned count = std::min<unsigned>((length - 2) / 8, 100);
    out.first = raw.FirstTrack;
    out.last = raw.LastTrack;
    bool leadout_seen = false;
    for (unsigned i = 0; i < count; ++i) {
        const TOC_TRACK_DESCRIPTOR& d = raw.Tracks[i];
        const std::int64_t lba = descriptor_lba(d);
        if (d.Address[1] > 99) {
            // Beyond 99:59.74, more than any CD holds: reading it would cost
            // millions of commands for sectors that are not there.
            char at[32];
            std::snprintf(at, sizeof at, "%u:%02u.%02u", d.Address[1], d.Address[2], d.Address[3]);
            error = std::string("the TOC places ") +
                    (d.TrackNumber == 0xAA ? std::string("the lead-out")
                                           : "track " + std::to_string(d.TrackNumber)) +
                    " at " + at + ", beyond 99:59.74 (more than a CD holds)";
            return false;
        }
        if (d.Address[2] > 59 || d.Address[3] > 74 || lba < 0) {
            error = "the TOC holds a bad address for track " + std::to_string(d.TrackNumber);
            return false;
        }
        if (d.TrackNumber == 0xAA) {
            out.leadout = static_cast<std::uint32_t>(lba);
            leadout_seen = true;
            break;
        }
        if (d.TrackNumber < 1 || d.TrackNumber > 99 ||
            (!out.tracks.empty() && d.TrackNumber != out.tracks.back().number + 1)) {
            error = "the TOC lists track numbers out of order";
            return false;
        }
        Track t;
        t.number = d.TrackNumber;
        t.start = static_cast<std::uint32_t>(lba);
        t.control = d.AdrControl & 0x0F;
        t.audio = (t.control & 0x04) == 0;
        out.tracks.push_back(t);
    }
    if (out.tracks.empty() || !leadout_seen) {
        error = out.tracks.empty() ? "the TOC holds no track" : "the TOC has no lead-out";
        return false;
    }
    for (std::size_t i = 0; i < out.tracks.size(); ++i) {
        const std::uint32_t end = i + 1 < out.tracks.size() ? out.tracks[i + 1].start : out.leadout;
        if (end <= out.tracks[i].start) {
            error = "the TOC's addresses go backwards at track " + std::to_string(out.tracks[i].number);
            return false;
        }
        out.tracks[i].length = end - out.tracks[i].start;
    }
    out.first = out.tracks.front().number;
    out.last = out.tracks.back().number;
    return true;
}

bool check_capacity(const Toc& toc, const _DISK_INFORMATION& info, std::string& error) {
    const unsigned char* a = info.LastLeadOutStart;
    if (a[0] != 0 || a[1] > 99 || a[2] > 59 || a[3] > 74) return true;  // FFh: not given
    const std::int64_t last = (static_cast<std::int64_t>(a[1]) * 60 + a[2]) * 75 + a[3] - 150;
    if (last < 0 || toc.leadout <= last) return true;
    error = "the TOC's lead-out (LBA " + std::to_string(toc.leadout) + ", " + msf(toc.leadout) +
            ") lies beyond the last possible lead-out the drive reports for this disc (LBA " +
            std::to_string(last) + ", " + msf(static_cast<std::uint32_t>(last)) + ")";
    return false;
}

Toc make_toc(const std::vector<std::pair<std::uint32_t, bool>>& lengths_audio) {
    Toc toc;
    std::uint32_t at = 0;
    for (const auto& la : lengths_audio) {
        Track t;
        t.number = static_cast<int>(toc.tracks.size()) + 1;
        t.start = at;
        t.length = la.first;
        t.audio = la.second;
        t.control = la.second ? 0 : 4;
        toc.tracks.push_back(t);
        at += la.first;
    }
    toc.first = 1;
    toc.last = static_cast<int>(toc.tracks.size());
    toc.leadout = at;
    return toc;
}

std::string msf(std::uint32_t frames) {
    char s[32];
    std::snprintf(s, sizeof s, "%02u:%02u.%02u", frames / 4500, (frames / 75) % 60, frames % 75);
    return s;
}

std::string toc_table(const Toc& toc) {
    std::string s = "Track |   Start  |  Length  | Start LBA | Sectors | Type\n";
    s += "------+----------+----------+-----------+---------+------\n";
    char line[128];
    for (const Track& t : toc.tracks) {
        std::snprintf(line, sizeof line, "  %2d  | %s | %s | %9u | %7u | %s\n", t.number, msf(t.start).c_str(),
                      msf(t.length).c_str(), t.start, t.length, t.audio ? "audio" : "data");
        s += line;
    }
    std::snprintf(line, sizeof line, "Lead-out at LBA %u (%s)\n", toc.leadout, msf(toc.leadout).c_str());
    s += line;
    return s;
}

}  // namespace rip
