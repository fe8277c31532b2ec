// Reaching the emulated ASPI manager that libvanto loaded, for its record.
#ifndef VANTO_TESTS_EMU_ASPI_H
#define VANTO_TESTS_EMU_ASPI_H

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "aspi32.h"
#include "vdrive/emu_aspi/emu_aspi.h"

namespace emu {

inline void* symbol(const char* name) {
    void* manager = ::dlopen("libwnaspi32.so", RTLD_NOW | RTLD_NOLOAD);
    if (!manager)
        throw std::runtime_error("the emulated ASPI manager is not loaded");
    void* s = ::dlsym(manager, name);
    ::dlclose(manager);
    if (!s)
        throw std::runtime_error(name);
    return s;
}

inline void clear() { reinterpret_cast<vdrive_aspi_void_fn>(symbol("vdrive_aspi_clear_requests"))(); }
inline void wait_idle() { reinterpret_cast<vdrive_aspi_void_fn>(symbol("vdrive_aspi_wait_idle"))(); }

// The request blocks as received, each as its bytes.
inline std::vector<std::vector<unsigned char>> requests() {
    auto count = reinterpret_cast<vdrive_aspi_request_count_fn>(symbol("vdrive_aspi_request_count"));
    auto get = reinterpret_cast<vdrive_aspi_request_fn>(symbol("vdrive_aspi_request"));
    std::vector<std::vector<unsigned char>> out;
    for (size_t i = 0, n = count(); i < n; ++i) {
        size_t len = 0;
        const auto* p = static_cast<const unsigned char*>(get(i, &len));
        out.emplace_back(p, p + len);
    }
    return out;
}

// The SC_EXEC_SCSI_CMD blocks among them.
inline std::vector<SRB_ExecSCSICmd> exec_requests() {
    std::vector<SRB_ExecSCSICmd> out;
    for (const auto& r : requests()) {
        if (r.size() == sizeof(SRB_ExecSCSICmd) && r[0] == SC_EXEC_SCSI_CMD) {
            SRB_ExecSCSICmd srb;
            std::memcpy(&srb, r.data(), sizeof srb);
            out.push_back(srb);
        }
    }
    return out;
}

}  // namespace emu

#endif
