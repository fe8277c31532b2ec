// TEST UNIT READY, REQUEST SENSE, INQUIRY, START STOP UNIT, PREVENT ALLOW
// MEDIUM REMOVAL.
#include "device_impl.h"

#include <algorithm>
#include <cstring>

namespace vdrive {
namespace detail {
namespace {

void test_unit_ready(Device::Impl&, Command&) {}

// With autosense the sense of a failed command went with it; REQUEST SENSE
// reports the drive's present condition (a pending unit attention, which
// it clears, or a not-ready state) or NO SENSE.
void request_sense(Device::Impl& d, Command& c) {
    Sense s;
    if (d.cfg.type == 5) {
        if (d.unit_attention) {
            d.unit_attention = false;
            s = Sense{scsi::kUnitAttention, scsi::kMediumChanged};
        } else if (d.tray_open) {
            s = Sense{scsi::kNotReady, scsi::kMediumNotPresentTrayOpen};
        } else if (!d.disc) {
            s = Sense{scsi::kNotReady, scsi::kMediumNotPresentTrayClosed};
        } else if (d.becoming_ready) {
            s = Sense{scsi::kNotReady, scsi::kBecomingReady};
        }
    }
    std::uint8_t buf[sizeof(Result::sense)] = {};
    unsigned len = static_cast<unsigned>(std::min<int>(std::max(d.cfg.sense_length, 18), sizeof buf));
    d.build_sense(buf, len, s);
    if (d.cfg.sense_length < 18) buf[7] = 10;
    d.data_in(c, buf, std::min<unsigned>(len, c.b(4)));
}

void put_field(std::uint8_t* p, const std::string& s, std::size_t width) {
    std::memset(p, ' ', width);
    std::memcpy(p, s.data(), std::min(width, s.size()));
}

void inquiry(Device::Impl& d, Command& c) {
    if ((c.b(1) & 0x01) || c.b(2) != 0) {  // no vital product data pages
        d.check(c, scsi::kIllegalRequest, scsi::kInvalidFieldInCdb);
        return;
    }
    std::uint8_t buf[256] = {};
    buf[0] = static_cast<std::uint8_t>(d.cfg.type);
    buf[1] = d.cfg.type == 5 ? 0x80 : 0x00;  // removable medium
    buf[2] = 0x05;                            // SPC-3
    buf[3] = 0x02;                            // response data format
    std::size_t len = static_cast<std::size_t>(d.cfg.inquiry_length);
    buf[4] = static_cast<std::uint8_t>(len > 5 ? len - 5 : 0);
    put_field(buf + 8, d.cfg.vendor, 8);
    put_field(buf + 16, d.cfg.product, 16);
    put_field(buf + 32, d.cfg.revision, 4);
    d.data_in(c, buf, std::min<std::size_t>(len, c.be16(3)));
}

void start_stop_unit(Device::Impl& d, Command& c) {
    bool loej = c.b(4) & 0x02, start = c.b(4) & 0x01;
    if (!loej) {
        if (!start && d.play != Device::Impl::Play::Idle) d.stop_play(kAudioNone);
        if (start && !d.need_medium(c)) return;
        return;
    }
    if (!start) {
        if (d.locked) {
            d.check(c, scsi::kIllegalRequest, scsi::kMediumRemovalPrevented);
            return;
        }
        if (d.tray_open) return;
        d.open_tray();
        if (d.cfg.user_closes_tray_ms >= 0) {
            d.user_close_pending = true;
            d.user_close_at = d.now() + Ms(d.cfg.user_closes_tray_ms);
        }
        return;
    }
    if (!d.tray_open) return;
    d.tray_open = false;
    d.user_close_pending = false;
    d.load_medium(d.now());
}

void prevent_allow(Device::Impl& d, Command& c) { d.locked = c.b(4) & 0x01; }

const std::vector<CommandRow> kRows = {
    {0x00, test_unit_ready, kNeedsMedium | kDiskToo},
    {0x03, request_sense, kNoAttention | kDiskToo},
    {0x12, inquiry, kNoAttention | kDiskToo},
    {0x1B, start_stop_unit, 0},
    {0x1E, prevent_allow, 0},
};

}  // namespace

const std::vector<CommandRow>& basic_commands() { return kRows; }

}  // namespace detail
}  // namespace vdrive
