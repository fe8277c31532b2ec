// READ DISC INFORMATION per media kind, and BLANK.
#include "drive_fixture.h"

using namespace vdtest;

namespace {

const Bytes kDiscInfo = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0};
const Bytes kToc = {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
const Bytes kBlankMinimal = {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class VdriveMediaTest : public DriveTest {};

TEST_F(VdriveMediaTest, DiscInformationTellsTheMediaKindAndState) {
    struct Case {
        const char* media;
        std::uint8_t status;  // byte 2: erasable, last session state, disc status
        std::uint8_t last_track, flags7;
    } cases[] = {
        {"pressed", 0x0E, 2, 0x00},
        {"cdr", 0x0E, 2, 0x20},
        {"cdrw", 0x1E, 2, 0x20},
        {"cdr-blank", 0x00, 1, 0x20},
        {"cdrw-blank", 0x10, 1, 0x20},
    };
    for (const Case& c : cases) {
        std::string disc = std::string(c.media).find("blank") == std::string::npos
                               ? "disc = generated:audio:300,data:300\n"
                               : "";
        auto* d = load(disc + "media = " + c.media + "\n");
        Reply r = send(d, kDiscInfo, 34);
        ASSERT_EQ(r.sense(), "GOOD") << c.media;
        ASSERT_EQ(r.data.size(), 34u);
        EXPECT_EQ(r.data[1], 32) << c.media;
        EXPECT_EQ(r.data[2], c.status) << c.media;
        EXPECT_EQ(r.data[3], 1) << c.media;  // first track
        EXPECT_EQ(r.data[4], 1) << c.media;  // sessions
        EXPECT_EQ(r.data[6], c.last_track) << c.media;
        EXPECT_EQ(r.data[7], c.flags7) << c.media;
    }
    auto* d = load("disc = none\n");
    EXPECT_EQ(send(d, kDiscInfo, 34).sense(), "02/3A/01");
}

TEST_F(VdriveMediaTest, BlankingACdRwLeavesABlankDisc) {
    auto* d = load("disc = generated:audio:300\nmedia = cdrw\nblank_seconds = 90\n");
    // The blank takes 90 s: a 30 s timeout ends it as the transport would.
    Reply timed_out = send(d, kBlankMinimal, 0, 30000);
    EXPECT_EQ(timed_out.res.outcome, vdrive::Outcome::Timeout);
    EXPECT_EQ(send(d, kToc, 804).sense(), "GOOD");  // still written

    Reply done = send(d, kBlankMinimal, 0, 3600000);
    EXPECT_EQ(done.sense(), "GOOD");
    EXPECT_EQ(send(d, kToc, 804).sense(), "05/24/00");
    EXPECT_EQ(send(d, {0x00, 0, 0, 0, 0, 0}).sense(), "GOOD");  // a blank disc is a disc
    EXPECT_EQ(send(d, kDiscInfo, 34).data[2], 0x10);           // erasable, empty
    EXPECT_EQ(send(d, {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, 2352).sense(), "05/21/00");
}

TEST_F(VdriveMediaTest, BlankRefusalsAndTheImmediateBit) {
    struct Case {
        const char* lines;
        Bytes cdb;
        const char* sense;
    } cases[] = {
        {"media = cdr\n", kBlankMinimal, "05/30/05"},
        {"media = pressed\n", kBlankMinimal, "05/30/05"},
        {"media = cdr-blank\n", kBlankMinimal, "05/30/05"},
        {"media = cdrw\nwriter = false\n", kBlankMinimal, "05/20/00"},
        {"media = cdrw\n", {0xA1, 0x04, 0, 0x01, 0x23, 0x45, 0, 0, 0, 0, 0, 0}, "05/24/00"},  // track tail
        {"media = cdrw\n", {0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, "GOOD"},                    // 10-byte CDB
        {"media = cdrw-blank\n", kBlankMinimal, "GOOD"},
    };
    for (const Case& c : cases) {
        std::string lines = c.lines;
        if (lines.find("blank") == std::string::npos) lines += "disc = generated:audio:300\n";
        auto* d = load(lines);
        EXPECT_EQ(send(d, c.cdb).sense(), c.sense) << c.lines;
    }
    // Immed: the command returns at once whatever the timeout.
    auto* d = load("disc = generated:audio:300\nmedia = cdrw\n");
    Reply r = send(d, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1000);
    EXPECT_EQ(r.sense(), "GOOD");
    EXPECT_EQ(send(d, kToc, 804).sense(), "05/24/00");
}

}  // namespace
