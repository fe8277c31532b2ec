// Frame counts and minute:second:frame addresses: 75 frames a second,
// 60 seconds a minute. GetAddress adds the two seconds (150 frames) before
// the first track; GetM/GetS/GetF take nothing off.
#include "vanto.h"

unsigned short GetM(vanto_ulong frames) {
    return static_cast<unsigned short>(frames / 4500u);
}

unsigned short GetS(vanto_ulong frames) {
    return static_cast<unsigned short>((frames / 75u) % 60u);
}

unsigned short GetF(vanto_ulong frames) {
    return static_cast<unsigned short>(frames % 75u);
}

vanto_ulong GetAddress(unsigned short m, unsigned short s, unsigned short f) {
    return (static_cast<vanto_ulong>(m) * 60u + s) * 75u + f + 150u;
}
