#include "sgio.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vm {

namespace {
constexpr std::uint16_t kDriverSense = 0x08;
}

bool SgResult::good() const {
    return err == 0 && host == 0 && (driver & ~kDriverSense) == 0 && status == 0;
}

static bool fixed_format(const SgResult& r) { return r.sense_len >= 14 && (r.sense[0] & 0x7E) == 0x70; }

std::uint8_t SgResult::key() const { return fixed_format(*this) ? (sense[2] & 0x0F) : 0; }
std::uint8_t SgResult::asc() const { return fixed_format(*this) ? sense[12] : 0; }
std::uint8_t SgResult::ascq() const { return fixed_format(*this) ? sense[13] : 0; }

std::string SgResult::describe() const {
    char buf[128];
    if (err != 0) {
        std::snprintf(buf, sizeof buf, "errno=%s", strerrorname_np(err) ? strerrorname_np(err) : "?");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "status=%02x sense=%02x/%02x/%02x host=%02x driver=%02x resid=%d",
                  status, key(), asc(), ascq(), host, driver, resid);
    return buf;
}

SgResult sg_run(int fd, const std::uint8_t* cdb, int cdb_len, void* buf, std::uint32_t len,
                Dir dir, unsigned timeout_ms) {
    SgResult r;
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.cmdp = const_cast<unsigned char*>(cdb);
    h.cmd_len = static_cast<unsigned char>(cdb_len);
    h.dxfer_direction = dir == Dir::In ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    h.dxferp = dir == Dir::In ? buf : nullptr;
    h.dxfer_len = dir == Dir::In ? len : 0;
    h.sbp = r.sense;
    h.mx_sb_len = sizeof r.sense;
    h.timeout = timeout_ms;
    if (ioctl(fd, SG_IO, &h) != 0) {
        r.err = errno;
        return r;
    }
    r.status = h.status;
    r.host = h.host_status;
    r.driver = h.driver_status;
    r.resid = h.resid;
    r.sense_len = h.sb_len_wr;
    return r;
}

void ReadForm::build(std::uint8_t cdb[16], std::uint32_t lba, std::uint16_t count) const {
    std::memset(cdb, 0, 16);
    cdb[0] = opcode;
    cdb[1] = byte1;
    cdb[2] = static_cast<std::uint8_t>(lba >> 24);
    cdb[3] = static_cast<std::uint8_t>(lba >> 16);
    cdb[4] = static_cast<std::uint8_t>(lba >> 8);
    cdb[5] = static_cast<std::uint8_t>(lba);
    cdb[count_at] = static_cast<std::uint8_t>(count >> 8);
    cdb[count_at + 1] = static_cast<std::uint8_t>(count);
    if (count_at == 7) {
        if (byte9) cdb[9] = byte9;
    }
}

// READ(12) and the 12-byte vendor forms carry the count in bytes 8 and 9.
const ReadForm kReadForms[10] = {
    {"readcd_raw", 12, 0xBE, 0x00, 0xF8, 7},
    {"read12", 12, 0xA8, 0x00, 0x00, 8},
    {"d4_10", 10, 0xD4, 0x00, 0x00, 7},
    {"d4_12", 12, 0xD4, 0x00, 0x00, 8},
    {"d5_10", 10, 0xD5, 0x00, 0x00, 7},
    {"d8_12", 12, 0xD8, 0x00, 0x00, 8},
    {"read10", 10, 0x28, 0x00, 0x00, 7},
    {"readcd_cdda_raw", 12, 0xBE, 0x04, 0xF8, 7},
    {"readcd_user", 12, 0xBE, 0x00, 0x10, 7},
    {"readcd_cdda_user", 12, 0xBE, 0x04, 0x10, 7},
};

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace vm
