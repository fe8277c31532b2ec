// The disc model: tracks, lead-out and the bytes of every sector.
#ifndef VDRIVE_DISC_H
#define VDRIVE_DISC_H

#include <vanto_scsi/bytes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdrive {
namespace detail {

enum class SectorKind { Audio, Mode1 };

struct Track {
    int number = 1;
    std::uint32_t start = 0;   // LBA of index 1
    std::uint32_t length = 0;  // sectors up to the next track (or the lead-out)
    SectorKind kind = SectorKind::Audio;
};

class Disc {
public:
    virtual ~Disc() = default;

    // Tracks in order; empty for a blank disc.
    const std::vector<Track>& tracks() const { return tracks_; }
    bool blank() const { return tracks_.empty(); }
    std::uint32_t leadout() const { return leadout_; }
    const Track* track_at(std::uint32_t lba) const;
    SectorKind kind_at(std::uint32_t lba) const;

    // The whole 2352-byte sector at `lba` (< leadout). False on an I/O
    // error of the image file.
    virtual bool raw_sector(std::uint32_t lba, std::uint8_t out[scsi::kRawSectorSize]) = 0;

protected:
    std::vector<Track> tracks_;
    std::uint32_t leadout_ = 0;
};

// "audio:300,data:200": tracks from LBA 0. Throws std::runtime_error.
std::unique_ptr<Disc> make_generated_disc(const std::string& layout);
// One data track of 2048-byte blocks.
std::unique_ptr<Disc> open_iso_disc(const std::string& path);
// A CUE sheet and its BIN files (AUDIO, MODE1/2352, MODE1/2048).
std::unique_ptr<Disc> open_cue_disc(const std::string& path);
// A disc without tracks (blank recordable media).
std::unique_ptr<Disc> make_blank_disc();

// Frame helpers. LBA 0 is 00:02:00.
void lba_to_msf(std::int64_t lba, std::uint8_t& m, std::uint8_t& s, std::uint8_t& f);
std::int64_t msf_to_lba(unsigned m, unsigned s, unsigned f);
inline std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// Sync, header (MSF of lba + 150 in BCD, mode 1), user data, zero EDC/ECC.
void build_mode1_sector(std::uint32_t lba, const std::uint8_t user[scsi::kUserDataSize],
                        std::uint8_t out[scsi::kRawSectorSize]);

}  // namespace detail
}  // namespace vdrive

#endif
