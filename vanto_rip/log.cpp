// Log file output.
#include "log.h"

#include <cerrno>
#include <cstring>

namespace rip {

RipLog::~RipLog() { close(); }

bool RipLog::open(const std::string& path, std::string& error) {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) {
        error = "cannot write the log '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

void RipLog::line(const std::string& s) { text(s + "\n"); }

void RipLog::text(const std::string& s) {
    if (!f_) return;
    std::fwrite(s.data(), 1, s.size(), f_);
    std::fflush(f_);
}

std::string hex8(std::uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

const char* event_text(SectorEvent::Kind k) {
    switch (k) {
    case SectorEvent::Corrected: return "reads differed, two agreed";
    case SectorEvent::Recovered: return "read failed, later reads agreed";
    case SectorEvent::Unconfirmed: return "NOT CONFIRMED: no two reads agreed";
    case SectorEvent::Unreadable: return "UNREADABLE: zeros written";
    }
    return "";
}

bool event_is_failure(const SectorEvent& e) {
    return e.kind == SectorEvent::Unconfirmed || e.kind == SectorEvent::Unreadable;
}

void RipLog::track(const TrackReport& r) {
    const Track& t = *r.track;
    line("Track " + std::to_string(t.number));
    line("  File:            " + r.file);
    line("  Sectors:         LBA " + std::to_string(t.start) + " to " + std::to_string(t.start + t.length - 1) + " (" +
         std::to_string(t.length) + ", " + msf(t.length) + ")");
    line("  Copy CRC32:      " + hex8(r.crc));
    line("  AccurateRip v1:  " + hex8(r.ar1));
    line("  AccurateRip v2:  " + hex8(r.ar2));
    if (!r.first_read.empty()) line("  First read:      " + r.first_read);
    if (!r.accuraterip.empty()) line("  AccurateRip:     " + r.accuraterip);
    if (!r.settled.empty()) line("  Settled by:      " + r.settled);
    line("  Re-reads:        " + std::to_string(r.stats.rereads));
    if (r.stats.events.empty()) line("  Read errors:     none");
    for (const SectorEvent& e : r.stats.events) {
        // Where in the track; with an offset a position can lie just before it.
        const std::int64_t rel = static_cast<std::int64_t>(e.lba) - t.start;
        const std::string at = rel >= 0 ? msf(static_cast<std::uint32_t>(rel)) : "-" + msf(static_cast<std::uint32_t>(-rel));
        line("  LBA " + std::to_string(e.lba) + " (track " + at + "): " + event_text(e.kind) + ", " +
             std::to_string(e.reads) + " reads");
    }
    line("  Status:          " + (!r.status.empty() ? r.status
                                                      : std::string(r.confirmed() ? "copied and confirmed" : "COPIED WITH ERRORS")));
    line("");
}

void RipLog::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

}  // namespace rip
