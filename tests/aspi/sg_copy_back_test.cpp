// Short transfers over a device layer that behaves like the kernel's sg
// driver: after SG_IO it copies its whole buffer back to user space, so the
// bytes the device did not send arrive as zeros. (QEMU's scsi-cd answers a
// READ(12) of 2352 bytes with GOOD and no data; through /dev/sgN the
// caller's buffer still comes back overwritten.) The manager must leave
// every byte that the device did not send as the caller had it.
//
// This program defines ioctl itself: an executable's definition comes before
// the preloaded device shim's, and calls on to it.
#include <dlfcn.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdarg>

#include "aspi_test.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    using Ioctl = int (*)(int, unsigned long, void*);
    static const Ioctl next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int rc = next(fd, request, arg);
    if (rc == 0 && request == SG_IO) {
        auto* h = static_cast<sg_io_hdr_t*>(arg);
        if (h->dxfer_direction == SG_DXFER_FROM_DEV && h->dxferp && h->resid > 0) {
            const unsigned resid = std::min<unsigned>(unsigned(h->resid), h->dxfer_len);
            std::memset(static_cast<std::uint8_t*>(h->dxferp) + (h->dxfer_len - resid), 0, resid);
        }
    }
    return rc;
}

using namespace aspi_test;

namespace {

TEST(AspiShortTransfer, BytesTheDeviceDidNotSendAreLeftAlone)
{
    const struct {
        const char* what;
        const char* settings;
        std::vector<std::uint8_t> cdb;
        std::uint32_t sent;  // bytes the device sends of the 2352 asked for
    } cases[] = {
        {"READ(12) of one block into 2352 bytes, a drive that sends nothing",
         "personality = qemu-scsi", {0xA8, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0}, 0},
        {"READ(10) cut short by the transport", "short_transfer = 1000",
         {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 1000},
        {"READ(10) of one block into 2352 bytes", "", {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(load_bed(std::string("[cd0]\nsg = 0\nscsi = 0:0:0:0\ndisc = generated:data:200\n") +
                           c.settings + "\n"),
                  (ASPI_DWORD(SS_COMP) << 8) | 1u);
        std::vector<std::uint8_t> buf(2352, 0xA5);
        SRB_ExecSCSICmd srb =
            exec_block(0, 0, {}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, buf.data(), ASPI_DWORD(buf.size()));
        srb.SRB_CDBLen = static_cast<ASPI_BYTE>(c.cdb.size());
        std::copy(c.cdb.begin(), c.cdb.end(), srb.CDBByte);
        EXPECT_EQ(SendASPI32Command(&srb), SS_COMP);
        EXPECT_EQ(srb.SRB_BufLen, 2352u - c.sent) << "residual";

        std::uint8_t block[2048];
        vdrive::generated_data_user(5, block);
        EXPECT_EQ(std::memcmp(buf.data(), block, std::min<std::size_t>(c.sent, sizeof block)), 0);
        EXPECT_TRUE(std::all_of(buf.begin() + c.sent, buf.end(), [](std::uint8_t b) { return b == 0xA5; }))
            << "the tail the device did not send";
    }
}

}  // namespace
