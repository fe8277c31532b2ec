// Drive discovery and selection over the library's two families.
#include "drive.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace rip {

namespace {

std::string trimmed(const char* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (p[i] >= 0x20 && p[i] < 0x7F) ? p[i] : ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

void fill(DriveInfo& d, const INQUIRY_INFORMATION& inq) {
    d.vendor = trimmed(inq.VendorId, sizeof inq.VendorId);
    d.product = trimmed(inq.ProductId, sizeof inq.ProductId);
    d.revision = trimmed(inq.ProductRevision, sizeof inq.ProductRevision);
}

// A drive answers UNIT ATTENTION once after a disc change: ask again.
bool media_loaded(Family f) {
    for (int attempt = 0; attempt < 3; ++attempt)
        if ((f == Family::Nt ? NtIsMediaLoaded() : W9xIsMediaLoaded()) == 1) return true;
    return false;
}

bool aspi_ready(std::string& note) {
    static int state = 0;  // 0 untried, 1 loaded, 2 failed
    if (state == 0) state = LoadASPI() ? 1 : 2;
    if (state == 2) note = "no ASPI manager (libwnaspi32.so) could be loaded";
    return state == 1;
}

}  // namespace

const char* family_name(Family f) { return f == Family::Nt ? "pass-through" : "ASPI"; }

std::string DriveInfo::identification() const {
    std::string s = vendor;
    if (!product.empty()) s += (s.empty() ? "" : " ") + product;
    if (!revision.empty()) s += (s.empty() ? "" : " ") + revision;
    return s;
}

std::vector<DriveInfo> list_drives(std::string& aspi_note) {
    std::vector<DriveInfo> out;
    for (int n = 0; n <= 9; ++n) {
        if (!NtInitializeDevice(static_cast<unsigned char>(n))) continue;
        DriveInfo d;
        d.family = Family::Nt;
        d.number = n;
        vanto_ulong status = 0;
        const INQUIRY_INFORMATION inq = NtInquiry(&status);
        if (status == NT_STATUS_GOOD) fill(d, inq);
        d.disc = media_loaded(Family::Nt);
        out.push_back(d);
    }
    NtUninitializeDevice();
    aspi_note.clear();
    if (aspi_ready(aspi_note)) {
        const vanto_ulong count = FindCDDevice();
        for (vanto_ulong i = 0; i < count && i < 16; ++i) {
            if (!W9xSetDeviceNumber(static_cast<unsigned char>(i))) continue;
            DriveInfo d;
            d.family = Family::W9x;
            d.number = static_cast<int>(i);
            vanto_ulong status = 0;
            const INQUIRY_INFORMATION inq = W9xInquiry(&status);
            if (status == SS_COMP) fill(d, inq);
            d.disc = media_loaded(Family::W9x);
            out.push_back(d);
        }
    }
    return out;
}

bool Drive::open(Family family, int number, std::string& error) {
    family_ = family;
    number_ = number;
    info_ = DriveInfo{};
    info_.family = family;
    info_.number = number;
    vanto_ulong status = 0;
    INQUIRY_INFORMATION inq{};
    if (family == Family::Nt) {
        if (!NtInitializeDevice(static_cast<unsigned char>(number))) {
            error = "pass-through device " + std::to_string(number) + " (/dev/sr" +
                    std::to_string(number) + ") cannot be opened (absent, busy or not permitted)";
            return false;
        }
        inq = NtInquiry(&status);
    } else {
        std::string note;
        if (!aspi_ready(note)) {
            error = note;
            return false;
        }
        const vanto_ulong count = FindCDDevice();
        if (static_cast<vanto_ulong>(number) >= count ||
            !W9xSetDeviceNumber(static_cast<unsigned char>(number))) {
            error = "ASPI drive " + std::to_string(number) + " does not exist (the manager shows " +
                    std::to_string(count) + ")";
            return false;
        }
        inq = W9xInquiry(&status);
    }
    if (ok(status)) fill(info_, inq);
    info_.disc = media_loaded(family);
    return true;
}

bool Drive::wait_ready(int seconds, const std::function<bool()>& stop) {
    if (media_loaded(family_)) return true;
    for (int attempt = 0; attempt < seconds * 4; ++attempt) {
        if (stop && stop()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (stop && stop()) return false;
        if ((family_ == Family::Nt ? NtIsMediaLoaded() : W9xIsMediaLoaded()) == 1) return true;
    }
    return false;
}

bool Drive::disc_present() { return media_loaded(family_); }

bool Drive::read_toc(TOC_INFORMATION& toc, vanto_ulong& status) {
    toc = family_ == Family::Nt ? NtReadTOC(&status) : W9xReadTOC(&status);
    return ok(status);
}

bool Drive::disc_info(_DISK_INFORMATION& info) {
    std::memset(&info, 0, sizeof info);
    return ok(family_ == Family::Nt ? NtGetDiskInfo(&info) : W9xGetDiskInfo(&info));
}

bool Drive::read(std::uint8_t* out, std::uint32_t lba, std::uint32_t count) {
    ++commands_;
    const vanto_ulong bytes = count * RAW_SECTOR_SIZE;
    const vanto_ulong status = family_ == Family::Nt ? NtReadCD(out, lba, bytes) : W9xReadCD(out, lba, bytes);
    return ok(status);
}

}  // namespace rip
