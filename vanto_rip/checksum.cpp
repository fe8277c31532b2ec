// CRC32 through zlib; AccurateRip as the running sums of sample * position.
#include "checksum.h"

#include <zlib.h>

#include <algorithm>

namespace rip {

namespace {
constexpr std::uint64_t kSkip = 5 * 588;  // five sectors of samples
}

TrackChecksums::TrackChecksums(std::uint64_t samples, bool first_track, bool last_track)
    : crc_(::crc32(0L, Z_NULL, 0)),
      from_(first_track ? kSkip : 1),
      to_(last_track ? (samples > kSkip ? samples - kSkip : 0) : samples) {}

void TrackChecksums::update(const std::uint8_t* data, std::size_t bytes) {
    // zlib takes an unsigned int length: feed it in pieces.
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min<std::size_t>(bytes - done, 1u << 30);
        crc_ = ::crc32(crc_, data + done, static_cast<uInt>(n));
        done += n;
    }
    std::size_t i = 0;
    auto sample = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    auto add = [this](std::uint32_t s) {
        if (position_ >= from_ && position_ <= to_) {
            const std::uint64_t product = static_cast<std::uint64_t>(s) * (position_ & 0xFFFFFFFFu);
            lo_ += static_cast<std::uint32_t>(product);
            hi_ += static_cast<std::uint32_t>(product >> 32);
        }
        ++position_;
    };
    while (pending_len_ > 0 && i < bytes) {
        pending_[pending_len_++] = data[i++];
        if (pending_len_ == 4) {
            add(sample(pending_));
            pending_len_ = 0;
        }
    }
    for (; i + 4 <= bytes; i += 4) add(sample(data + i));
    while (i < bytes) pending_[pending_len_++] = data[i++];
}

}  // namespace rip
