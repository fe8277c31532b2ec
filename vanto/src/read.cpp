// Raw 2352-byte sector reads, with the read command that each drive
// accepts detected on its first read and cached per drive.
#include "read.h"

#include <cstring>
#include <new>

#include "family.h"
#include "platform/platform.h"
#include "state.h"

#ifndef VANTO_SUPPORT_ADDRESS
#define VANTO_SUPPORT_ADDRESS "support@vanto.example"
#endif

static_assert(RAW_SECTOR_SIZE == scsi::kRawSectorSize, "one raw sector size");

namespace vanto {

// "Ваш привод не поддерживается.\nОтправьте информацию о вашем приводе на <address>."
const char kUnsupportedDriveText[] =
    "\xC2\xE0\xF8 \xEF\xF0\xE8\xE2\xEE\xE4 \xED\xE5 \xEF\xEE\xE4\xE4\xE5\xF0\xE6\xE8\xE2\xE0\xE5"
    "\xF2\xF1\xFF.\n"
    "\xCE\xF2\xEF\xF0\xE0\xE2\xFC\xF2\xE5 \xE8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFE \xEE "
    "\xE2\xE0\xF8\xE5\xEC \xEF\xF0\xE8\xE2\xEE\xE4\xE5 \xED\xE0 " VANTO_SUPPORT_ADDRESS ".";
const char kUnsupportedDriveCaption[] = "ERROR";

unsigned BuildReadCommand(unsigned char cdb[16], vanto_ulong address, vanto_ulong count,
                          unsigned char method) {
    struct Form {
        unsigned char opcode, byte1, count_high, byte9;  // count_high: index of the count's high byte
        bool count_in_9;                                // byte 9 carries the count's low byte
        unsigned length;
    };
    static const Form kForms[11] = {
        {0x00, 0x00, 0, 0x00, false, 10},  // unknown
        {scsi::kReadCd, 0x00, 7, 0xF8, false, 12},         // 1 READ CD, any type, whole sector
        {scsi::kRead12, 0x00, 8, 0x00, true, 12},          // 2 READ(12)
        {scsi::kVendorReadD4, 0x00, 7, 0x00, false, 10},   // 3 D4, 10 bytes
        {scsi::kVendorReadD4, 0x00, 8, 0x00, true, 12},    // 4 D4, 12 bytes
        {scsi::kVendorReadD5, 0x00, 7, 0x00, false, 10},   // 5 D5, 10 bytes
        {scsi::kVendorReadD8, 0x00, 8, 0x00, true, 12},    // 6 D8, 12 bytes
        {scsi::kRead10, 0x00, 7, 0x00, false, 10},         // 7 READ(10)
        {scsi::kReadCd, 0x04, 7, 0xF8, false, 12},         // 8 READ CD, CD-DA only, whole sector
        {scsi::kReadCd, 0x00, 7, 0x10, false, 12},         // 9 READ CD, any type, user data
        {scsi::kReadCd, 0x04, 7, 0x10, false, 12},         // 10 READ CD, CD-DA only, user data
    };
    std::memset(cdb, 0, 16);
    const bool known = method >= 1 && method <= 10;
    const Form& form = kForms[known ? method : 0];
    cdb[0] = form.opcode;
    cdb[1] = form.byte1;
    scsi::put_be32(cdb + 2, std::uint32_t(address));
    if (known) {
        scsi::put_be16(cdb + form.count_high, std::uint32_t(count));
        if (!form.count_in_9)
            cdb[9] = form.byte9;
    }
    return form.length;
}

}  // namespace vanto

using namespace vanto;

namespace {

constexpr vanto_ulong kProbeAddress = 2;

// How one probe read ended.
enum class Probe {
    Works,     // the drive delivered the whole raw sector
    Rejected,  // the drive or the OS refused this form for good
    Passing,   // a condition that says nothing about the form: no device,
               // no disc, becoming ready, a transport failure
};

constexpr bool passing_sense_key(unsigned char sense_byte2) {
    const unsigned key = sense_byte2 & 0x0F;
    return key == 0x02 /* NOT READY */ || key == 0x06 /* UNIT ATTENTION */;
}

Probe judge_w9x(vanto_ulong status) {
    const unsigned char sense2 = W9xLastSrb.SenseArea[2];
    if (status == SS_COMP)
        return sense2 == 0 ? Probe::Works : Probe::Rejected;
    if (status != SS_ERR || W9xLastSrb.SRB_HaStat != HASTAT_OK)
        return Probe::Passing;
    switch (W9xLastSrb.SRB_TargStat) {
    case STATUS_CHKCOND: return passing_sense_key(sense2) ? Probe::Passing : Probe::Rejected;
    case STATUS_GOOD: return Probe::Rejected;  // refused before it reached the drive
    default: return Probe::Passing;            // BUSY and the like
    }
}

Probe judge_nt(vanto_ulong status) {
    const unsigned char sense2 = NtLastSense[2];
    switch (status) {
    // The OS may copy a buffer of its own over the whole probe buffer (a
    // bounce buffer), hiding a short answer from the fill check: a
    // residual it reports counts too.
    case NT_STATUS_GOOD:
        return sense2 == 0 && NtLastResidual == 0 ? Probe::Works : Probe::Rejected;
    case NT_CHECK_CONDITION: return passing_sense_key(sense2) ? Probe::Passing : Probe::Rejected;
    case NT_CALL_FAILED: return NtLastCallRefused ? Probe::Rejected : Probe::Passing;
    default: return Probe::Passing;  // no device, BUSY and the like
    }
}

// What a probe buffer holds before the read: a drive that answers GOOD but
// delivers less than a whole sector leaves its tail untouched.
unsigned char fill_byte(unsigned i) { return static_cast<unsigned char>(0xA5 ^ (i * 29u + (i >> 8))); }

bool filled_to_end(const unsigned char* buffer) {
    constexpr unsigned kTail = 8;
    for (unsigned i = RAW_SECTOR_SIZE - kTail; i < RAW_SECTOR_SIZE; ++i)
        if (buffer[i] != fill_byte(i))
            return true;
    return false;
}

struct Reader {
    const Family& family;
    Probe (*judge)(vanto_ulong status);
    vanto_ulong not_read;  // what a read from a drive without a usable method returns
};

const Reader kW9xReader{kW9x, judge_w9x, 0};
const Reader kNtReader{kNt, judge_nt, NT_CALL_FAILED};

// The first method (1..10) the drive carries out in full,
// READ_METHOD_UNSUPPORTED when the drive refused every one, or
// READ_METHOD_UNDETECTED when a passing condition stopped the probe.
vanto_ulong detect_read_method(const Reader& reader) {
    unsigned char* buffer = new (std::nothrow) unsigned char[RAW_SECTOR_SIZE];
    if (!buffer)
        return READ_METHOD_UNDETECTED;
    vanto_ulong found = READ_METHOD_UNSUPPORTED;
    for (unsigned char method = 1; method <= 10; ++method) {
        for (unsigned i = 0; i < RAW_SECTOR_SIZE; ++i)
            buffer[i] = fill_byte(i);
        Cdb cdb(0, {});
        cdb.length = BuildReadCommand(cdb.bytes, kProbeAddress, 1, method);
        Probe probe = reader.judge(reader.family.data_in(cdb, buffer, RAW_SECTOR_SIZE));
        if (probe == Probe::Works && !filled_to_end(buffer))
            probe = Probe::Rejected;
        if (probe == Probe::Works) {
            found = method;
            break;
        }
        if (probe == Probe::Passing) {
            found = READ_METHOD_UNDETECTED;
            break;
        }
    }
    delete[] buffer;
    return found;
}

vanto_ulong read_cd(const Reader& reader, vanto_ulong& entry, unsigned char* buffer,
                    vanto_ulong address, vanto_ulong length) {
    if (entry == READ_METHOD_UNSUPPORTED)
        return reader.not_read;
    if (entry == READ_METHOD_UNDETECTED) {
        entry = detect_read_method(reader);
        if (entry == READ_METHOD_UNSUPPORTED)
            os::warning_box(kUnsupportedDriveText, kUnsupportedDriveCaption);
        if (entry == READ_METHOD_UNSUPPORTED || entry == READ_METHOD_UNDETECTED)
            return reader.not_read;
    }
    const vanto_ulong sectors = (length / RAW_SECTOR_SIZE) & 0xFFFF;
    if (buffer == nullptr)
        return sectors;
    Cdb cdb(0, {});
    cdb.length = BuildReadCommand(cdb.bytes, address, sectors, static_cast<unsigned char>(entry));
    return reader.family.data_in(cdb, buffer, length);
}

}  // namespace

vanto_ulong W9xReadCD(unsigned char* buffer, vanto_ulong address, vanto_ulong length) {
    return read_cd(kW9xReader, W9xReadMethod[W9xDeviceNumber & 0x0F], buffer, address, length);
}

vanto_ulong NtReadCD(unsigned char* buffer, vanto_ulong address, vanto_ulong length) {
    if (NtDeviceNumber >= 16)
        return NT_CALL_FAILED;  // no cache entry for such a device
    return read_cd(kNtReader, NtReadMethod[NtDeviceNumber], buffer, address, length);
}
