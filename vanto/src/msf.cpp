// Frame counts and minute:second:frame addresses: 75 frames a second,
// 60 seconds a minute. GetAddress adds the two seconds (150 frames) before
// the first track; GetM/GetS/GetF take nothing off.
#include "vanto.h"
#include "vanto_scsi/bytes.h"

namespace {

constexpr unsigned kFramesPerMinute = 60u * scsi::kFramesPerSecond;

}  // namespace

unsigned short GetM(vanto_ulong frames) {
    return static_cast<unsigned short>(frames / kFramesPerMinute);
}

unsigned short GetS(vanto_ulong frames) {
    return static_cast<unsigned short>((frames / scsi::kFramesPerSecond) % 60u);
}

unsigned short GetF(vanto_ulong frames) {
    return static_cast<unsigned short>(frames % scsi::kFramesPerSecond);
}

vanto_ulong GetAddress(unsigned short m, unsigned short s, unsigned short f) {
    return (static_cast<vanto_ulong>(m) * 60u + s) * scsi::kFramesPerSecond + f + scsi::kLeadInFrames;
}
