// SC_EXEC_SCSI_CMD: checks a request, then runs it through SG_IO on the
// target's sg device, in the caller's thread or on the worker.
//
// Data direction from SRB_Flags & SRB_DIR_MASK:
//   SRB_DIR_IN   (0x08)  from the device, SRB_BufLen bytes
//   SRB_DIR_OUT  (0x10)  to the device, SRB_BufLen bytes
//   both (0x18)          no data transfer, whatever SRB_BufLen says
//   neither (0x00)       left to the command: no data when SRB_BufLen is 0,
//                        otherwise from the device
// A direction with SRB_BufLen 0 is a command without a data phase (TEST UNIT
// READY sent with SRB_DIR_IN is the usual case) and goes to the kernel as
// such.
//
// Data out goes to the kernel straight from the caller's buffer. Data in is
// received into a buffer of our own and only the bytes the device sent
// (SRB_BufLen less the kernel's residual count) are copied to the caller:
// the sg driver copies its whole kernel buffer back to user space even when
// the device sent less or nothing, and a caller that checks whether its
// buffer was filled (as ASPI clients may, since ASPI leaves untransferred
// bytes alone) would take those bytes for data.
//
// Status: SS_COMP when the kernel carried the command out, with no host or
// driver error, and the target answered GOOD, except for a read of the
// medium (READ(10), READ(12), READ CD and the vendor reads D4h, D5h, D8h)
// that moved less than asked for: SS_ERR with HASTAT_DO_DU (data underrun),
// as ASPI managers report an underrun, since the caller's buffer then holds
// old bytes where sectors should be. Other commands answer short by design
// (INQUIRY, READ TOC, MODE SENSE ...) and stay SS_COMP. Otherwise SS_ERR with
// SRB_HaStat and SRB_TargStat telling why and the sense data, if any, in
// SenseArea. A call that the kernel refuses (EPERM for an opcode that an
// unprivileged caller may not send, or any other errno) is SS_ERR as well,
// with a non-zero SRB_HaStat: the command cannot be used, which is what a
// client probing for usable commands needs to hear.
#include "internal.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "vanto_scsi/opcodes.h"

namespace wnaspi {
namespace {

// Commands that read sectors of the medium: a short data phase is a
// failed read, not an answer.
bool reads_medium(std::uint8_t opcode)
{
    switch (opcode) {
    case scsi::kRead10:
    case scsi::kRead12:
    case scsi::kReadCd:
    case scsi::kVendorReadD4:
    case scsi::kVendorReadD5:
    case scsi::kVendorReadD8:
        return true;
    default:
        return false;
    }
}

// Kernel codes of sg_io_hdr.host_status and driver_status that matter here.
constexpr unsigned kDidNoConnect = 0x01;
constexpr unsigned kDidBusBusy = 0x02;
constexpr unsigned kDidTimeOut = 0x03;
constexpr unsigned kDidBadTarget = 0x04;
constexpr unsigned kDidAbort = 0x05;
constexpr unsigned kDidReset = 0x08;
constexpr unsigned kDriverMask = 0x0f;
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kDriverSense = 0x08;

constexpr std::size_t kSenseBuffer = 96;  // the most the kernel ever returns
constexpr std::size_t kSenseArea = SENSE_LEN + 2;

constexpr std::uint32_t kDefaultTimeoutMs = 60u * 1000u;
constexpr std::uint32_t kLongTimeoutMs = 3600u * 1000u;

struct DataPhase {
    int direction = SG_DXFER_NONE;
    std::uint32_t length = 0;
};

DataPhase data_phase(const SRB_ExecSCSICmd& srb)
{
    const std::uint32_t len = srb.SRB_BufLen;
    switch (srb.SRB_Flags & SRB_DIR_MASK) {
    case SRB_DIR_IN:
        return len ? DataPhase{SG_DXFER_FROM_DEV, len} : DataPhase{};
    case SRB_DIR_OUT:
        return len ? DataPhase{SG_DXFER_TO_DEV, len} : DataPhase{};
    case SRB_DIR_MASK:
        return DataPhase{};
    default:
        return len ? DataPhase{SG_DXFER_FROM_DEV, len} : DataPhase{};
    }
}

ASPI_BYTE host_status_to_hastat(unsigned host)
{
    switch (host) {
    case 0:
        return HASTAT_OK;
    case kDidNoConnect:
    case kDidBadTarget:
        return HASTAT_SEL_TO;
    case kDidTimeOut:
        return HASTAT_COMMAND_TIMEOUT;
    case kDidBusBusy:
        return HASTAT_TIMEOUT;
    case kDidAbort:
    case kDidReset:
        return HASTAT_BUS_FREE;
    default:  // DID_ERROR (libata's answer to a malformed CDB) and the rest
        return HASTAT_PHASE_ERR;
    }
}

ASPI_BYTE errno_to_hastat(int err)
{
    switch (err) {
    case ENODEV:
    case ENXIO:
        return HASTAT_SEL_TO;  // the device has gone
    case ETIMEDOUT:
        return HASTAT_COMMAND_TIMEOUT;
    case EPERM:
    case EACCES:
        // The kernel will not send this opcode for this caller: no adapter
        // fault, and no target saw it. SS_ERR with no host or target status
        // tells a client the refusal is permanent.
        return HASTAT_OK;
    default:  // EINVAL, ENOMEM, EIO ...: the command did not run
        return HASTAT_PHASE_ERR;
    }
}

ASPI_DWORD finish_now(SRB_ExecSCSICmd* srb, ASPI_BYTE status, int event_fd)
{
    publish_status(&srb->SRB_Status, status);
    if (event_fd >= 0)
        signal_event(event_fd);
    return status;
}

}  // namespace

std::uint32_t timeout_ms_for(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x04:  // FORMAT UNIT
    case 0x35:  // SYNCHRONIZE CACHE
    case 0x5B:  // CLOSE TRACK/SESSION
    case 0xA1:  // BLANK
        return kLongTimeoutMs;
    default:
        return kDefaultTimeoutMs;
    }
}

void run_and_complete(SRB_ExecSCSICmd* srb, const SgDevice& dev)
{
    const DataPhase phase = data_phase(*srb);
    std::uint8_t cdb[16];
    std::memcpy(cdb, srb->CDBByte, sizeof cdb);
    std::uint8_t sense[kSenseBuffer] = {};

    // Data in lands here first (see above); without memory for it the
    // caller's buffer takes the kernel's copy as it is. It starts as the
    // caller's bytes, so that a driver that reports no residual and writes
    // only what arrived hands back nothing but those.
    std::unique_ptr<std::uint8_t[]> bounce;
    if (phase.direction == SG_DXFER_FROM_DEV) {
        bounce.reset(new (std::nothrow) std::uint8_t[phase.length]);
        if (bounce)
            std::memcpy(bounce.get(), srb->SRB_BufPointer, phase.length);
    }
    std::uint8_t* const data = bounce ? bounce.get() : srb->SRB_BufPointer;

    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = phase.direction;
    h.cmd_len = srb->SRB_CDBLen;
    h.cmdp = cdb;
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    h.dxfer_len = phase.length;
    h.dxferp = phase.length ? data : nullptr;
    h.timeout = timeout_ms_for(cdb[0]);

    const int rc = ::ioctl(dev.fd, SG_IO, &h);
    const int err = errno;

    const std::size_t sense_room = std::min<std::size_t>(srb->SRB_SenseLen, kSenseArea);
    std::memset(srb->SenseArea, 0, sense_room);

    ASPI_BYTE status;
    if (rc < 0) {
        srb->SRB_HaStat = errno_to_hastat(err);
        srb->SRB_TargStat = 0;
        status = SS_ERR;
    } else {
        const unsigned driver = h.driver_status & kDriverMask;
        ASPI_BYTE hastat = host_status_to_hastat(h.host_status);
        if (hastat == HASTAT_OK && driver == kDriverTimeout)
            hastat = HASTAT_COMMAND_TIMEOUT;
        else if (hastat == HASTAT_OK && driver != 0 && driver != kDriverSense)
            hastat = HASTAT_PHASE_ERR;
        const std::uint32_t resid =
            h.resid > 0 ? std::min<std::uint32_t>(std::uint32_t(h.resid), phase.length) : 0;
        if (bounce)
            std::memcpy(srb->SRB_BufPointer, bounce.get(), phase.length - resid);
        srb->SRB_HaStat = hastat;
        srb->SRB_TargStat = h.status;
        const std::size_t sense_len = std::min<std::size_t>(h.sb_len_wr, sizeof sense);
        std::memcpy(srb->SenseArea, sense, std::min(sense_len, sense_room));
        if (hastat == HASTAT_OK && h.status == STATUS_GOOD && resid != 0 && reads_medium(cdb[0]))
            srb->SRB_HaStat = hastat = HASTAT_DO_DU;
        status = (hastat == HASTAT_OK && h.status == STATUS_GOOD) ? SS_COMP : SS_ERR;

        if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT)
            srb->SRB_BufLen -= phase.length - resid;  // what was asked for and not moved
    }
    publish_status(&srb->SRB_Status, status);
}

ASPI_DWORD exec_scsi_command(SRB_ExecSCSICmd* srb)
{
    const ASPI_BYTE flags = srb->SRB_Flags;
    const bool notify = flags & SRB_EVENT_NOTIFY;
    const bool posting = flags & SRB_POSTING;

    // The event must be checked first: it is signalled for every final
    // block, and a number that is not an eventfd of ours is never written.
    int event_fd = -1;
    if (notify) {
        const auto value = reinterpret_cast<std::intptr_t>(srb->SRB_PostProc);
        if (value < 0 || value > INT_MAX || !is_eventfd(static_cast<int>(value)))
            return finish_now(srb, SS_INVALID_SRB, -1);
        event_fd = static_cast<int>(value);
    }
    if (notify && posting)
        return finish_now(srb, SS_INVALID_SRB, event_fd);
    if (posting && srb->SRB_PostProc == nullptr)
        return finish_now(srb, SS_INVALID_SRB, -1);

    const auto table = current_table();
    if (!table->adapter(srb->SRB_HaId))
        return finish_now(srb, SS_INVALID_HA, event_fd);
    auto dev = table->device(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
    if (!dev)
        return finish_now(srb, SS_NO_DEVICE, event_fd);
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > sizeof srb->CDBByte)
        return finish_now(srb, SS_INVALID_SRB, event_fd);
    if (data_phase(*srb).length != 0 && srb->SRB_BufPointer == nullptr)
        return finish_now(srb, SS_INVALID_SRB, event_fd);

    if (notify || posting) {
        publish_status(&srb->SRB_Status, SS_PENDING);
        if (submit(srb, dev))
            return SS_PENDING;  // the block belongs to the worker now
        // No worker to be had: run it here; the block is final on return.
        run_and_complete(srb, *dev);
        const ASPI_BYTE status = srb->SRB_Status;
        if (event_fd >= 0)
            signal_event(event_fd);
        return status;
    }
    run_and_complete(srb, *dev);
    return srb->SRB_Status;
}

}  // namespace wnaspi
