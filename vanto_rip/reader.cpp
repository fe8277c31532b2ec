// Secure and burst reading.
#include "reader.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace rip {

bool ReadStats::failed() const {
    for (const SectorEvent& e : events)
        if (e.kind == SectorEvent::Unconfirmed || e.kind == SectorEvent::Unreadable) return true;
    return false;
}

Reader::Reader(SectorSource source, ReaderSettings settings, std::uint32_t far_low, std::uint32_t far_high)
    : source_(std::move(source)), settings_(settings), far_low_(far_low), far_high_(far_high) {
    settings_.block = std::max<std::uint32_t>(1, settings_.block);
    settings_.span = std::max(settings_.block, settings_.span);
    settings_.max_reads = std::max(2, settings_.max_reads);
    if (!settings_.secure) settings_.span = settings_.block;  // nothing to compare: small pieces stay in cache
    b_.resize(static_cast<std::size_t>(settings_.block) * kSectorBytes);
    scratch_.resize(kSectorBytes);
    // A mark of the process's own, so that no disc can carry it on purpose.
    std::random_device random;
    for (std::uint8_t& b : mark_) b = static_cast<std::uint8_t>(random());
}

bool Reader::fetch(std::uint8_t* out, std::uint32_t lba, std::uint32_t count) {
    std::uint8_t* end = out + static_cast<std::size_t>(count) * kSectorBytes - sizeof mark_;
    std::memcpy(end, mark_, sizeof mark_);
    return source_(out, lba, count) && std::memcmp(end, mark_, sizeof mark_) != 0;
}

bool Reader::note(std::uint32_t lba, bool unreadable) {
    if (!unreadable) {
        run_ = 0;
        return false;
    }
    if (run_++ == 0) run_start_ = lba;
    if (settings_.max_unreadable == 0 || run_ < settings_.max_unreadable) return false;
    gave_up_ = true;
    stopped_at_ = lba;
    return true;
}

bool Reader::pass(std::uint32_t lba, std::uint32_t count, std::uint8_t* out, std::vector<char>& ok,
                  const std::function<bool()>& stop) {
    ok.assign(count, 1);
    for (std::uint32_t i = 0; i < count;) {
        stopped_at_ = lba + i;
        if (stop && stop()) return false;
        const std::uint32_t n = std::min(settings_.block, count - i);
        if (!fetch(out + static_cast<std::size_t>(i) * kSectorBytes, lba + i, n)) {
            if (alive_ && !alive_()) {
                lost_ = true;
                return false;
            }
            // Which sectors failed: one at a time.
            for (std::uint32_t k = 0; k < n; ++k) {
                if (stop && stop()) return false;
                std::uint8_t* p = out + static_cast<std::size_t>(i + k) * kSectorBytes;
                if (n == 1 || !fetch(p, lba + i + k, 1)) {
                    ok[i + k] = 0;
                    std::memset(p, 0, kSectorBytes);
                }
            }
        }
        i += n;
    }
    return true;
}

void Reader::defeat_cache(std::uint32_t near) {
    // Read the audio sector farthest away; its data is not used.
    const std::uint32_t far = (near - far_low_ > far_high_ - near) ? far_low_ : far_high_;
    source_(scratch_.data(), far, 1);
}

bool Reader::settle(std::uint32_t lba, const std::uint8_t* a, bool a_ok, const std::uint8_t* b, bool b_ok,
                    std::uint8_t* out, ReadStats& stats, const std::function<bool()>& stop) {
    std::vector<std::vector<std::uint8_t>> seen;
    if (a_ok) seen.emplace_back(a, a + kSectorBytes);
    if (b_ok) seen.emplace_back(b, b + kSectorBytes);
    const bool had_failure = !a_ok || !b_ok;
    int reads = 2;
    std::vector<std::uint8_t> sector(kSectorBytes);
    stopped_at_ = lba;
    while (reads < settings_.max_reads) {
        if (stop && stop()) return false;
        defeat_cache(lba);
        ++reads;
        ++stats.rereads;
        if (!fetch(sector.data(), lba, 1)) continue;
        for (const auto& s : seen) {
            if (std::memcmp(s.data(), sector.data(), kSectorBytes) == 0) {
                std::memcpy(out, sector.data(), kSectorBytes);
                stats.events.push_back({lba, had_failure ? SectorEvent::Recovered : SectorEvent::Corrected, reads});
                return true;
            }
        }
        seen.push_back(sector);
    }
    if (seen.empty()) {
        std::memset(out, 0, kSectorBytes);
        stats.events.push_back({lba, SectorEvent::Unreadable, reads});
    } else {
        std::memcpy(out, seen.back().data(), kSectorBytes);
        stats.events.push_back({lba, SectorEvent::Unconfirmed, reads});
    }
    return true;
}

bool Reader::read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out, ReadStats& stats,
                  const std::function<bool()>& stop, const std::function<void(std::uint32_t)>& done) {
    for (std::uint32_t at = 0; at < count;) {
        const std::uint32_t n = std::min(settings_.span, count - at);
        std::uint8_t* dest = out + static_cast<std::size_t>(at) * kSectorBytes;
        if (!settings_.secure) {
            // Burst mode reads once: a sector that failed alone stays zero.
            if (!pass(lba + at, n, dest, a_ok_, stop)) return false;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (!a_ok_[i]) stats.events.push_back({lba + at + i, SectorEvent::Unreadable, 1});
                if (note(lba + at + i, !a_ok_[i])) return false;
            }
        } else {
            if (!pass(lba + at, n, dest, a_ok_, stop)) return false;
            defeat_cache(lba + at);
            // The second pass a block at a time, compared while it is fresh.
            mismatched_.clear();
            seconds_.clear();
            for (std::uint32_t i = 0; i < n; i += settings_.block) {
                const std::uint32_t m = std::min(settings_.block, n - i);
                if (!pass(lba + at + i, m, b_.data(), b_ok_, stop)) return false;
                for (std::uint32_t k = 0; k < m; ++k) {
                    const std::size_t off = static_cast<std::size_t>(i + k) * kSectorBytes;
                    const std::uint8_t* second = b_.data() + static_cast<std::size_t>(k) * kSectorBytes;
                    if (a_ok_[i + k] && b_ok_[k] && std::memcmp(dest + off, second, kSectorBytes) == 0) continue;
                    mismatched_.push_back({i + k, b_ok_[k] != 0});
                    seconds_.insert(seconds_.end(), second, second + kSectorBytes);
                }
            }
            std::uint32_t next = 0;  // the first sector of the span not yet settled
            for (std::size_t j = 0; j < mismatched_.size(); ++j) {
                const std::uint32_t i = mismatched_[j].first;
                const std::size_t off = static_cast<std::size_t>(i) * kSectorBytes;
                if (i > next) note(lba + at + next, false);  // clean sectors before this one
                if (!settle(lba + at + i, dest + off, a_ok_[i], seconds_.data() + j * kSectorBytes,
                            mismatched_[j].second, dest + off, stats, stop))
                    return false;
                next = i + 1;
                if (note(lba + at + i, stats.events.back().kind == SectorEvent::Unreadable)) return false;
            }
            if (next < n) note(lba + at + next, false);
        }
        at += n;
        stats.sectors += n;
        if (done) done(n);
    }
    return true;
}

}  // namespace rip
