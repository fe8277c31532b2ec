// The opcode filter that the Linux kernel applies to SG_IO from a process
// without CAP_SYS_RAWIO.
#ifndef VDRIVE_FILTER_H
#define VDRIVE_FILTER_H

#include <cstdint>

namespace vdrive {
namespace detail {

// True when an unprivileged process may send `opcode` on a device opened
// for writing (`writable`) or read-only.
bool unprivileged_allows(std::uint8_t opcode, bool writable);

}  // namespace detail
}  // namespace vdrive

#endif
