// Which paths are the shim's: /dev/srN and /dev/sgN.
#include <cstring>

#include "shim.h"

namespace vdrive::shim {

std::optional<NodeName> parse_node(const char* path) {
    if (!path || std::strncmp(path, "/dev/s", 6) != 0)
        return std::nullopt;
    NodeName name;
    if (path[6] == 'r')
        name.node = Node::Sr;
    else if (path[6] == 'g')
        name.node = Node::Sg;
    else
        return std::nullopt;
    const char* digits = path + 7;
    // The kernel's names have no leading zeros: "sr01" is no node at all.
    if (*digits < '0' || *digits > '9' || (digits[0] == '0' && digits[1] != '\0'))
        return std::nullopt;
    unsigned long value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFu)
            return std::nullopt;
    }
    name.number = static_cast<unsigned>(value);
    return name;
}

Device* device_of(const NodeName& name) {
    return name.node == Node::Sr ? bed().sr(name.number) : bed().sg(name.number);
}

}  // namespace vdrive::shim
