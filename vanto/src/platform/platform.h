// The operating-system layer: the handful of operations the transports and
// the warning box need. linux.cpp and windows.cpp implement it; nothing of
// the OS is visible above this header.
#ifndef VANTO_PLATFORM_H
#define VANTO_PLATFORM_H

#include <cstdint>

namespace vanto::os {

// A device, event or library handle. On Windows it holds a HANDLE or
// HMODULE, on Linux a file descriptor or a dlopen handle.
using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;  // INVALID_HANDLE_VALUE

// Opens a device by its Windows name ("\\.\CDROMn") for reading and
// writing, unshared. Linux maps the name to /dev/srN. kInvalidHandle when
// the device does not exist or cannot be had exclusively.
Handle open_device(const char* name);
void close_device(Handle device);

// One SCSI command through the direct pass-through.
struct ScsiCommand {
    const std::uint8_t* cdb = nullptr;
    std::uint8_t cdb_length = 0;
    std::uint8_t direction = 0;           // SCSI_IOCTL_DATA_OUT 0, _IN 1, _UNSPECIFIED 2
    void* buffer = nullptr;               // the data phase goes straight here
    std::uint32_t transfer_length = 0;
    std::uint32_t timeout_seconds = 30;
};

constexpr unsigned kSenseAreaSize = 32;

struct ScsiOutcome {
    std::uint8_t status = 0;              // the drive's SCSI status byte
    std::uint8_t sense[kSenseAreaSize] = {};  // at most 32 bytes of sense data, rest zero
    std::uint32_t residual = 0;           // bytes of the data phase the drive did not
                                          // move, as far as the OS reports it
};

enum class CallResult {
    Carried,   // the platform ran the command: status and sense are valid
    Refused,   // the platform will not send this command for this caller
    Failed,    // the platform could not carry it out (I/O error, host error, timeout)
};

CallResult run_scsi(Handle device, const ScsiCommand& command, ScsiOutcome& outcome);

// CD-ROM volume control of the open device: four output port volumes.
bool set_volume(Handle device, const std::uint8_t ports[4]);
bool get_volume(Handle device, std::uint8_t ports[4]);

// Gives up the rest of the time slice.
void yield();

// Run-time library binding. `name` is the Windows name ("wnaspi32.dll");
// Linux loads lib<name without .dll>.so from the library path or beside
// libvanto. 0 (null) when it cannot be loaded.
Handle load_library(const char* name);
void* bind(Handle library, const char* symbol);
void free_library(Handle library);

// Manual-reset events that an ASPI manager signals.
Handle create_event();                    // not signalled; kInvalidHandle on failure
void reset_event(Handle event);
void wait_event(Handle event);            // no time limit
void close_event(Handle event);

// The warning box: `text` in Windows-1251, one OK button, warning icon.
void warning_box(const char* text, const char* caption);

}  // namespace vanto::os

#endif
