// Helpers of the ASPI manager's tests: the manager runs over the test bed's
// emulated /dev/sgN devices (the device shim is preloaded).
#ifndef TESTS_ASPI_ASPI_TEST_H
#define TESTS_ASPI_ASPI_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "aspi32.h"
#include "vdrive/vdrive.h"

extern "C" ASPI_DWORD SendASPI32Command(void* request);
extern "C" ASPI_DWORD GetASPI32SupportInfo(void);

namespace aspi_test {

// A disk at 0:0:0 and a CD/DVD drive with a data disc at 0:0:3.
inline const char* const kDiskAndDrive = R"(
[disk0]
type = disk
sg = 0
scsi = 0:0:0:0

[cd0]
sg = 1
scsi = 0:0:3:0
vendor = VANTO
disc = generated:data:200
bad_sectors = 100
inquiry_length = 36
)";

// Replaces the bed and lets the manager find its devices again.
inline ASPI_DWORD load_bed(const std::string& text)
{
    vdrive::bed().load_text(text);
    return GetASPI32SupportInfo();
}

inline SRB_ExecSCSICmd exec_block(ASPI_BYTE ha, ASPI_BYTE target, std::initializer_list<std::uint8_t> cdb,
                                  ASPI_BYTE flags, void* buffer, ASPI_DWORD length)
{
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Flags = flags;
    srb.SRB_Target = target;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = static_cast<ASPI_BYTE*>(buffer);
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = static_cast<ASPI_BYTE>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    return srb;
}

inline ASPI_BYTE status_of(const void* srb)
{
    return __atomic_load_n(&static_cast<const SRB_Header*>(srb)->SRB_Status, __ATOMIC_ACQUIRE);
}

inline std::vector<vdrive::LogEntry> sg_log(unsigned n)
{
    vdrive::Device* d = vdrive::bed().sg(n);
    return d ? d->log() : std::vector<vdrive::LogEntry>{};
}

inline std::size_t commands_received()
{
    std::size_t n = 0;
    for (vdrive::Device* d : vdrive::bed().devices())
        n += d->log().size();
    return n;
}

// Sense key, ASC and ASCQ of fixed-format sense data.
struct Sense {
    unsigned key, asc, ascq;
    bool operator==(const Sense& o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
};
inline Sense sense_of(const SRB_ExecSCSICmd& srb)
{
    return {srb.SenseArea[2] & 0x0fu, srb.SenseArea[12], srb.SenseArea[13]};
}
inline std::ostream& operator<<(std::ostream& os, const Sense& s)
{
    return os << std::hex << s.key << "/" << s.asc << "/" << s.ascq << std::dec;
}

}  // namespace aspi_test

#endif
