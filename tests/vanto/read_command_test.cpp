// The ten forms of the raw read command.
#include <gtest/gtest.h>

#include <vector>

#include "read.h"

namespace {

struct Form {
    unsigned char method;
    std::vector<unsigned char> bytes;  // the whole CDB as it goes out
};

std::vector<unsigned char> build(vanto_ulong address, vanto_ulong count, unsigned char method,
                                 unsigned* length_out = nullptr) {
    unsigned char cdb[16];
    std::fill(cdb, cdb + 16, 0xEE);  // the builder clears all 16 bytes
    const unsigned length = vanto::BuildReadCommand(cdb, address, count, method);
    if (length_out)
        *length_out = length;
    for (unsigned i = length; i < 16; ++i)
        EXPECT_EQ(cdb[i], 0) << "byte " << i << " beyond the command";
    return std::vector<unsigned char>(cdb, cdb + length);
}

TEST(BuildReadCommand, TwentySixSectorsAtAddress1000) {
    const Form forms[] = {
        {1, {0xBE, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0xF8, 0x00, 0x00}},
        {2, {0xA8, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00}},
        {3, {0xD4, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0x00}},
        {4, {0xD4, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00}},
        {5, {0xD5, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0x00}},
        {6, {0xD8, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00}},
        {7, {0x28, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0x00}},
        {8, {0xBE, 0x04, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0xF8, 0x00, 0x00}},
        {9, {0xBE, 0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0x10, 0x00, 0x00}},
        {10, {0xBE, 0x04, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x1A, 0x10, 0x00, 0x00}},
    };
    for (const Form& f : forms)
        EXPECT_EQ(build(1000, 26, f.method), f.bytes) << "method " << int(f.method);
}

TEST(BuildReadCommand, AddressIsBigEndianAndCountKeepsItsLow16Bits) {
    EXPECT_EQ(build(0x12345678, 0x1ABCD, 1),
              (std::vector<unsigned char>{0xBE, 0, 0x12, 0x34, 0x56, 0x78, 0, 0xAB, 0xCD, 0xF8, 0, 0}));
    // Methods with the count in bytes 8..9 carry its low byte in byte 9.
    EXPECT_EQ(build(2, 0x10203, 2),
              (std::vector<unsigned char>{0xA8, 0, 0, 0, 0, 2, 0, 0, 0x02, 0x03, 0, 0}));
}

TEST(BuildReadCommand, UnknownMethodWritesOnlyTheAddress) {
    for (unsigned char method : {0, 11, 255}) {
        unsigned length = 0;
        EXPECT_EQ(build(0x01020304, 26, method, &length),
                  (std::vector<unsigned char>{0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
        EXPECT_EQ(length, 10u);
    }
}

}  // namespace
