// The OS layer on Windows: CreateFileA and the SCSI pass-through control,
// the CD-ROM volume controls, LoadLibraryA, Win32 events, MessageBoxW.
#include "platform.h"
#include "windows_seam.h"

#include <windows.h>
#include <winioctl.h>
#include <devioctl.h>
#include <ntddcdrm.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vanto::os {

namespace seam {
CreateFileFn create_file = ::CreateFileA;
DeviceIoControlFn device_io_control = ::DeviceIoControl;
}  // namespace seam

namespace {

// SCSI_PASS_THROUGH_DIRECT directly followed by the sense area. Length and
// SenseInfoOffset come from this platform's layout (44 in 32-bit builds,
// 56 in 64-bit ones), never from fixed numbers.
struct PassThroughWithSense {
    SCSI_PASS_THROUGH_DIRECT sptd;
    UCHAR sense[kSenseAreaSize];
};

// The driver reads these layouts: check them against the published ones.
#if defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "SCSI_PASS_THROUGH_DIRECT: 56 bytes on 64-bit");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "DataBuffer at 24");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32, "SenseInfoOffset at 32");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36, "Cdb at 36");
static_assert(offsetof(PassThroughWithSense, sense) == 56, "sense area behind the block");
#else
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "SCSI_PASS_THROUGH_DIRECT: 44 bytes on 32-bit");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "DataBuffer at 20");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24, "SenseInfoOffset at 24");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28, "Cdb at 28");
static_assert(offsetof(PassThroughWithSense, sense) == 44, "sense area behind the block");
#endif
static_assert(sizeof(VOLUME_CONTROL) == 4, "VOLUME_CONTROL: four port volumes");

HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }

// The direct pass-through moves data straight from or into the caller's
// buffer, which must be aligned to the adapter's AlignmentMask (else
// ERROR_INVALID_PARAMETER). The mask of each open device, asked for when it
// was opened; a handle that is not here has no known requirement.
struct DeviceAlignment {
    HANDLE device = INVALID_HANDLE_VALUE;
    DWORD mask = 0;
};
DeviceAlignment g_alignment[8];
unsigned g_alignment_next = 0;

DWORD query_alignment_mask(HANDLE device) {
    STORAGE_PROPERTY_QUERY query;
    std::memset(&query, 0, sizeof query);
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR adapter;
    std::memset(&adapter, 0, sizeof adapter);
    DWORD returned = 0;
    if (!seam::device_io_control(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter,
                                 sizeof adapter, &returned, nullptr) ||
        returned < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) + sizeof adapter.AlignmentMask)
        return 0;
    return adapter.AlignmentMask;
}

void remember_alignment(HANDLE device, DWORD mask) {
    for (DeviceAlignment& a : g_alignment) {
        if (a.device == device) {  // a handle value reused after a close
            a.mask = mask;
            return;
        }
    }
    DeviceAlignment& slot = g_alignment[g_alignment_next++ % (sizeof g_alignment / sizeof g_alignment[0])];
    slot.device = device;
    slot.mask = mask;
}

DWORD alignment_mask(HANDLE device) {
    for (const DeviceAlignment& a : g_alignment)
        if (a.device == device)
            return a.mask;
    return 0;
}

}  // namespace

Handle open_device(const char* name) {
    HANDLE h = seam::create_file(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return kInvalidHandle;
    remember_alignment(h, query_alignment_mask(h));
    return reinterpret_cast<Handle>(h);
}

void close_device(Handle device) { ::CloseHandle(as_handle(device)); }

CallResult run_scsi(Handle device, const ScsiCommand& command, ScsiOutcome& outcome) {
    PassThroughWithSense block;
    std::memset(&block, 0, sizeof block);
    block.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.sptd.CdbLength = command.cdb_length;
    block.sptd.SenseInfoLength = kSenseAreaSize;
    block.sptd.DataIn = command.direction;
    block.sptd.DataTransferLength = command.transfer_length;
    block.sptd.TimeOutValue = command.timeout_seconds;
    block.sptd.DataBuffer = command.buffer;
    block.sptd.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
    std::memcpy(block.sptd.Cdb, command.cdb, command.cdb_length <= 16 ? command.cdb_length : 16);

    // A buffer the adapter cannot take moves through an aligned one of our own.
    const std::uintptr_t mask = alignment_mask(as_handle(device));
    const std::uint32_t length = command.transfer_length;
    void* bounce = nullptr;
    unsigned char* aligned = nullptr;
    if (command.buffer && length && (reinterpret_cast<std::uintptr_t>(command.buffer) & mask)) {
        bounce = std::malloc(std::size_t(length) + mask);
        if (!bounce)
            return CallResult::Failed;
        aligned = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(bounce) + mask) & ~mask);
        if (command.direction == SCSI_IOCTL_DATA_OUT)
            std::memcpy(aligned, command.buffer, length);
        block.sptd.DataBuffer = aligned;
    }

    DWORD returned = 0;
    const BOOL carried = seam::device_io_control(as_handle(device), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                                 sizeof block, &block, sizeof block, &returned, nullptr);
    const DWORD error = carried ? ERROR_SUCCESS : ::GetLastError();
    if (aligned && carried && command.direction == SCSI_IOCTL_DATA_IN) {
        // Only what the device sent: the rest of the caller's buffer stays as it was.
        const std::uint32_t moved = block.sptd.DataTransferLength < length ? block.sptd.DataTransferLength : length;
        std::memcpy(command.buffer, aligned, moved);
    }
    std::free(bounce);
    if (!carried)
        return error == ERROR_ACCESS_DENIED ? CallResult::Refused : CallResult::Failed;
    outcome.status = block.sptd.ScsiStatus;
    // DataTransferLength comes back as the bytes actually moved.
    if (block.sptd.DataTransferLength < command.transfer_length)
        outcome.residual = command.transfer_length - block.sptd.DataTransferLength;
    std::memcpy(outcome.sense, block.sense, kSenseAreaSize);
    return CallResult::Carried;
}

bool set_volume(Handle device, const std::uint8_t ports[4]) {
    VOLUME_CONTROL volume;
    std::memset(&volume, 0, sizeof volume);
    for (int p = 0; p < 4; ++p)
        volume.PortVolume[p] = ports[p];
    DWORD returned = 0;
    // The record goes in as input and output buffer alike. (Wine refuses an
    // output buffer for this control with "invalid parameter"; see
    // docs/windows.md.)
    return ::DeviceIoControl(as_handle(device), IOCTL_CDROM_SET_VOLUME, &volume, sizeof volume,
                             &volume, sizeof volume, &returned, nullptr) != 0;
}

bool get_volume(Handle device, std::uint8_t ports[4]) {
    VOLUME_CONTROL volume;
    std::memset(&volume, 0, sizeof volume);
    DWORD returned = 0;
    if (!::DeviceIoControl(as_handle(device), IOCTL_CDROM_GET_VOLUME, nullptr, 0, &volume,
                           sizeof volume, &returned, nullptr))
        return false;
    for (int p = 0; p < 4; ++p)
        ports[p] = volume.PortVolume[p];
    return true;
}

void yield() { ::Sleep(0); }

Handle load_library(const char* name) {
    return reinterpret_cast<Handle>(::LoadLibraryA(name));
}

void* bind(Handle library, const char* symbol) {
    return reinterpret_cast<void*>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(library), symbol));
}

void free_library(Handle library) { ::FreeLibrary(reinterpret_cast<HMODULE>(library)); }

Handle create_event() {
    HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return h ? reinterpret_cast<Handle>(h) : kInvalidHandle;
}

void reset_event(Handle event) { ::ResetEvent(as_handle(event)); }

void wait_event(Handle event) { ::WaitForSingleObject(as_handle(event), INFINITE); }

void close_event(Handle event) { ::CloseHandle(as_handle(event)); }

void warning_box(const char* text, const char* caption) {
    // The text is Windows-1251 whatever the system's ANSI code page is.
    wchar_t wide_text[512];
    wchar_t wide_caption[64];
    if (::MultiByteToWideChar(1251, 0, text, -1, wide_text, 512) > 0 &&
        ::MultiByteToWideChar(1251, 0, caption, -1, wide_caption, 64) > 0)
        ::MessageBoxW(nullptr, wide_text, wide_caption, MB_OK | MB_ICONWARNING);
    else
        ::MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING);
}

}  // namespace vanto::os

// The library's entry routine reports success and does nothing else. C
// linkage: the C runtime's DLL start-up calls it by this name.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
