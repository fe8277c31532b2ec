#include "device_impl.h"

namespace vdrive {
namespace detail {

const std::vector<CommandRow>& read_commands() {
    static const std::vector<CommandRow> rows;
    return rows;
}

}  // namespace detail
}  // namespace vdrive
