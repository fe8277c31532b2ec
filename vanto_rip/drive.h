// Drives of both command families behind one small interface.
#ifndef VANTO_RIP_DRIVE_H
#define VANTO_RIP_DRIVE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vanto.h"

namespace rip {

enum class Family { Nt, W9x };

const char* family_name(Family f);

struct DriveInfo {
    Family family = Family::Nt;
    int number = 0;
    std::string vendor, product, revision;
    bool disc = false;
    std::string identification() const;  // "VENDOR PRODUCT REV"
};

// Every drive of both families (pass-through devices 0 to 9, then the ASPI
// manager's drives). `aspi_note` says why ASPI drives are missing, if they are.
std::vector<DriveInfo> list_drives(std::string& aspi_note);

// The selected drive of one family. Only one Drive is in use at a time
// (the library keeps one current drive per family).
class Drive {
public:
    // Opens or selects the drive; false with `error` set when it is absent.
    bool open(Family family, int number, std::string& error);

    Family family() const { return family_; }
    int number() const { return number_; }
    const DriveInfo& info() const { return info_; }

    // Waits up to `seconds` for a freshly loaded disc to become ready (the
    // interface exports no sense data, so "no disc" and "becoming ready"
    // look the same: both get the wait).
    // `stop` is asked between two looks; true from it ends the wait (false).
    bool wait_ready(int seconds, const std::function<bool()>& stop);
    bool read_toc(TOC_INFORMATION& toc, vanto_ulong& status);
    bool disc_info(_DISK_INFORMATION& info);  // READ DISC INFORMATION
    // The drive still answers and holds a disc.
    bool disc_present();
    // Reads `count` raw sectors from `lba` into `out` (count * 2352 bytes).
    bool read(std::uint8_t* out, std::uint32_t lba, std::uint32_t count);
    std::uint64_t commands() const { return commands_; }

private:
    bool ok(vanto_ulong status) const { return status == (family_ == Family::Nt ? 0u : 1u); }
    Family family_ = Family::Nt;
    int number_ = -1;
    DriveInfo info_;
    std::uint64_t commands_ = 0;
};

}  // namespace rip

#endif
