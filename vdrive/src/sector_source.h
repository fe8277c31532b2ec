// Where a read's sectors come from: the medium (bad and flaky sectors, C2
// error pointers) or the read-ahead cache, and what that costs in time.
#ifndef VDRIVE_SECTOR_SOURCE_H
#define VDRIVE_SECTOR_SOURCE_H

#include "device_impl.h"

#include <cstdint>

namespace vdrive {
namespace detail {

// One sector as the drive reads it: from the cache unless `fua`; a miss
// fills the cache from `lba` on. The time it takes goes to the command.
void fetch_sector(Device::Impl& d, Command& c, std::uint32_t lba, bool fua, SectorRead& out);

// The cache forgets everything (a disc change).
void drop_cache(Device::Impl& d);

}  // namespace detail
}  // namespace vdrive

#endif
