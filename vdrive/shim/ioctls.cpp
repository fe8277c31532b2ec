// The ioctls an emulated device answers besides SG_IO.
#include <errno.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>

#include <cstring>
#include <mutex>

#include "shim.h"

namespace vdrive::shim {
namespace {

// What the sg driver of the 3.5 series reports.
constexpr int kSgVersion = 30536;

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

// A request meant for the other node kind fails with ENOTTY before arg is looked at, so
// SG_GET_SCSI_ID with a null arg gives ENOTTY on srN and EFAULT on sgN.
int node_ioctl(const OpenFile& file, unsigned long request, void* arg) {
    const bool is_sr = file.name.node == Node::Sr;
    switch (request) {
    case SG_IO:
        // sg_io takes the bed's mutex itself. It must not be held here, since std::mutex is not
        // recursive.
        return sg_io(file, arg);
    case SG_GET_VERSION_NUM: {  // both nodes: the block layer answers it too
        if (!arg)
            return fail(EFAULT);
        const int version = kSgVersion;
        std::memcpy(arg, &version, sizeof version);
        return 0;
    }
    case SG_GET_SCSI_ID: {  // the sg driver's own ioctl
        if (is_sr)
            return fail(ENOTTY);
        if (!arg)
            return fail(EFAULT);
        // Held until the return: Bed::load_text, load_file and reset destroy the devices under
        // this mutex, so d would dangle if one of them ran in between.
        std::lock_guard<std::mutex> lock(bed().mutex());
        Device* d = current_device(file);
        if (!d || d->vanished())
            return fail(ENODEV);
        sg_scsi_id id;
        // The whole structure is copied to the caller, so fields and padding not set below must be
        // zero rather than stack bytes.
        std::memset(&id, 0, sizeof id);
        id.host_no = d->host();
        id.channel = d->channel();
        id.scsi_id = d->id();
        id.lun = d->lun();
        id.scsi_type = d->type();
        id.h_cmd_per_lun = 1;
        id.d_queue_depth = 1;
        std::memcpy(arg, &id, sizeof id);
        return 0;
    }
    case CDROMVOLCTRL:
    case CDROMVOLREAD: {  // the CD-ROM layer's: only on the block device
        if (!is_sr)
            return fail(ENOTTY);
        if (!arg)
            return fail(EFAULT);
        std::lock_guard<std::mutex> lock(bed().mutex());
        Device* d = current_device(file);
        if (!d || d->vanished())
            return fail(ENODEV);
        cdrom_volctrl vol;
        if (request == CDROMVOLCTRL) {
            // Setting only reads the caller's structure; nothing is written back to it.
            std::memcpy(&vol, arg, sizeof vol);
            const std::uint8_t ports[4] = {vol.channel0, vol.channel1, vol.channel2, vol.channel3};
            return d->set_volume(ports) ? 0 : fail(EIO);
        }
        std::uint8_t ports[4] = {};
        // The caller's structure is written only after this succeeds, so a failed read leaves it
        // as it was.
        if (!d->get_volume(ports))
            return fail(EIO);
        vol.channel0 = ports[0];
        vol.channel1 = ports[1];
        vol.channel2 = ports[2];
        vol.channel3 = ports[3];
        std::memcpy(arg, &vol, sizeof vol);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

}  // namespace vdrive::shim
