// SC_HA_INQUIRY and SC_GET_DEV_TYPE: answered from the device table, at once.
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace wnaspi {
namespace {

constexpr ASPI_BYTE kAdapterScsiId = 7;
constexpr const char* kManagerId = "ASPI for WIN32";

}  // namespace

ASPI_DWORD ha_inquiry(SRB_HAInquiry* srb)
{
    const auto table = current_table();
    srb->HA_Count = static_cast<ASPI_BYTE>(table->adapters.size());
    aspi_manager::put_id_text(srb->HA_ManagerId, kManagerId);

    const Adapter* a = table->adapter(srb->SRB_HaId);
    if (!a) {
        publish_status(&srb->SRB_Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    srb->HA_SCSI_ID = kAdapterScsiId;
    aspi_manager::put_id_text(srb->HA_Identifier, a->identifier);
    // HA_Unique: bytes 0..1 buffer alignment mask (0: any address), byte 2
    // bit 1 residual byte count supported, byte 3 targets per adapter,
    // bytes 4..7 the largest transfer of one command (little-endian).
    std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
    srb->HA_Unique[2] = 0x02;
    srb->HA_Unique[3] = a->max_targets;
    for (int i = 0; i < 4; ++i)
        srb->HA_Unique[4 + i] = static_cast<ASPI_BYTE>(a->max_transfer >> (8 * i));
    publish_status(&srb->SRB_Status, SS_COMP);
    return SS_COMP;
}

ASPI_DWORD get_device_type(SRB_GDEVBlock* srb)
{
    const auto table = current_table();
    if (!table->adapter(srb->SRB_HaId)) {
        publish_status(&srb->SRB_Status, SS_INVALID_HA);
        return SS_INVALID_HA;
    }
    const auto dev = table->device(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
    if (!dev) {
        srb->SRB_DeviceType = DTYPE_UNKNOWN;
        publish_status(&srb->SRB_Status, SS_NO_DEVICE);
        return SS_NO_DEVICE;
    }
    srb->SRB_DeviceType = static_cast<ASPI_BYTE>(dev->type);
    publish_status(&srb->SRB_Status, SS_COMP);
    return SS_COMP;
}

}  // namespace wnaspi
