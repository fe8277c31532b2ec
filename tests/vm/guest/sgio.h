// A plain SG_IO pass-through, independent of the library: the baseline
// the library's results are measured against.
#ifndef VM_SGIO_H
#define VM_SGIO_H

#include <cstdint>
#include <string>

namespace vm {

struct SgResult {
    int err = 0;                 // errno of a failed ioctl, else 0
    std::uint8_t status = 0;     // SCSI status byte
    std::uint16_t host = 0;      // host_status
    std::uint16_t driver = 0;    // driver_status
    int resid = 0;               // bytes not transferred
    std::uint8_t sense[32] = {};
    int sense_len = 0;

    // Carried out with GOOD status and no host or driver error.
    bool good() const;
    std::uint8_t key() const;    // sense key, 0 without sense
    std::uint8_t asc() const;
    std::uint8_t ascq() const;
    // "status=02 sense=05/20/00 host=00 driver=08 resid=0" or "errno=EPERM".
    std::string describe() const;
};

enum class Dir { None, In };

SgResult sg_run(int fd, const std::uint8_t* cdb, int cdb_len, void* buf, std::uint32_t len,
                Dir dir, unsigned timeout_ms = 20000);

// The ten read forms a drive may accept for raw sectors, in the order the
// library probes them: name, CDB for `count` sectors at `lba`, CDB length.
struct ReadForm {
    const char* name;
    int length;
    void build(std::uint8_t cdb[16], std::uint32_t lba, std::uint16_t count) const;
    std::uint8_t opcode, byte1, byte9;
    int count_at;   // index of the count's high byte
};
extern const ReadForm kReadForms[10];

double now_seconds();

}  // namespace vm

#endif
