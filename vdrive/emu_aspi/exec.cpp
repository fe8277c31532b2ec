// SC_EXEC_SCSI_CMD: one command to a target, completed at once or, for a
// client that asked for an event and a bed that wants it, later on the
// worker thread.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "manager.h"

namespace vdrive::emu_aspi {
namespace {

constexpr unsigned kSenseArea = SENSE_LEN + 2;
constexpr unsigned kMaxCdb = sizeof(SRB_ExecSCSICmd::CDBByte);

// The device's direction from SRB_Flags; "by command" (neither bit) moves
// data in when there is a buffer, as a read is what such callers send.
Direction direction_of(const SRB_ExecSCSICmd& srb) {
    switch (srb.SRB_Flags & SRB_DIR_MASK) {
    case SRB_DIR_IN:
        return Direction::In;
    case SRB_DIR_OUT:
        return Direction::Out;
    case SRB_DIR_MASK:
        return Direction::None;
    default:
        return srb.SRB_BufLen > 0 ? Direction::In : Direction::None;
    }
}

// Host adapter status for the midlayer's host bytes (DID_*).
ASPI_BYTE ha_status_of(std::uint8_t host) {
    switch (host) {
    case 0x01:  // DID_NO_CONNECT
    case 0x04:  // DID_BAD_TARGET
        return HASTAT_SEL_TO;
    case 0x02:  // DID_BUS_BUSY
        return HASTAT_BUS_FREE;
    case 0x03:  // DID_TIME_OUT
        return HASTAT_COMMAND_TIMEOUT;
    default:    // DID_ERROR and the rest: the adapter lost the command
        return HASTAT_PHASE_ERR;
    }
}

// Runs the command and fills the block's results; returns the final status,
// which the caller publishes last.
ASPI_BYTE run(SRB_ExecSCSICmd* srb, Device* expected) {
    const AspiSettings s = settings();
    Request req;
    req.cdb = srb->CDBByte;
    req.cdb_len = srb->SRB_CDBLen;
    req.dir = direction_of(*srb);
    if (req.dir != Direction::None && srb->SRB_BufLen > 0) {
        req.data = srb->SRB_BufPointer;
        req.data_len = srb->SRB_BufLen;
    } else {
        req.dir = Direction::None;  // nothing to move
    }
    req.via = "aspi";

    Result res;
    {
        std::lock_guard<std::mutex> lock(bed().mutex());
        Device* d = bed().aspi(srb->SRB_HaId, srb->SRB_Target);
        if (d != expected || d->vanished())
            res.outcome = Outcome::Vanished;
        else
            res = d->execute(req);
    }

    srb->SRB_HaStat = HASTAT_OK;
    srb->SRB_TargStat = STATUS_GOOD;
    const std::uint32_t moved = std::min(res.transferred, req.data_len);
    if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT)
        srb->SRB_BufLen = req.data_len - moved;

    switch (res.outcome) {
    case Outcome::Done:
        // The adapter's own fault for this opcode, after the drive ran it.
        if (s.host_status != 0 && (s.host_status_opcode < 0 || s.host_status_opcode == srb->CDBByte[0])) {
            srb->SRB_HaStat = static_cast<ASPI_BYTE>(s.host_status);
            return SS_ERR;
        }
        break;
    case Outcome::Vanished:
        srb->SRB_HaStat = HASTAT_SEL_TO;
        return SS_ERR;
    case Outcome::Timeout:
        srb->SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
        return SS_ABORTED;
    case Outcome::HostError:
        srb->SRB_HaStat = ha_status_of(res.host_status);
        return SS_ERR;
    case Outcome::CallFailed:  // the command never reached the target
        return SS_ERR;
    }

    srb->SRB_TargStat = res.status;
    if (res.status == STATUS_GOOD)
        return SS_COMP;
    const unsigned n = std::min({static_cast<unsigned>(res.sense_len), static_cast<unsigned>(sizeof res.sense),
                                 static_cast<unsigned>(srb->SRB_SenseLen), kSenseArea});
    std::memset(srb->SenseArea, 0, std::min<unsigned>(srb->SRB_SenseLen, kSenseArea));
    std::memcpy(srb->SenseArea, res.sense, n);
    return SS_ERR;
}

// A vanished target stays at its address and fails selection from then on.
ASPI_BYTE finish(SRB_ExecSCSICmd* srb, Device* device, RecordId id, bool notify) {
    const ASPI_BYTE status = run(srb, device);
    void* event = srb->SRB_PostProc;  // read before the block is handed back
    record_completion(id, srb, sizeof *srb, status);
    publish_status(&srb->SRB_Status, status);
    if (notify)
        signal_event(event);
    return status;
}

ASPI_DWORD end(SRB_ExecSCSICmd* srb, RecordId id, ASPI_BYTE status) {
    record_completion(id, srb, sizeof *srb, status);
    publish_status(&srb->SRB_Status, status);
    return status;
}

}  // namespace

ASPI_DWORD exec_scsi(SRB_ExecSCSICmd* srb, RecordId id) {
    const AspiSettings s = settings();
    if (srb->SRB_HaId >= bed().aspi_adapter_count())
        return end(srb, id, SS_INVALID_HA);
    Device* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(bed().mutex());
        d = bed().aspi(srb->SRB_HaId, srb->SRB_Target);
    }
    if (!d || srb->SRB_Lun != 0)
        return end(srb, id, SS_NO_DEVICE);
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > kMaxCdb)
        return end(srb, id, SS_INVALID_SRB);
    if (direction_of(*srb) != Direction::None && srb->SRB_BufLen > 0 && !srb->SRB_BufPointer)
        return end(srb, id, SS_INVALID_SRB);

    const bool notify = (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0;
    if (notify && s.pending) {
        srb->SRB_Status = SS_PENDING;
        run_later(s.pending_delay_ms, [srb, d, id] { finish(srb, d, id, true); });
        return SS_PENDING;
    }
    return finish(srb, d, id, notify);
}

}  // namespace vdrive::emu_aspi
