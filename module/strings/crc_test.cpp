/*
 * Holds the CRC code against published check values and against slow reference forms that work one
 * bit at a time and use no table. It also checks how characters reach the host services, and that
 * the text and buffer forms differ only in where they stop.
 */
#include "module/strings/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "module/strings/string_fixture.h"

namespace {

// Bit-at-a-time forms straight from the polynomials, to hold the door's code against.
std::uint32_t ReferenceCrc32(const std::vector<std::uint8_t>& data) {
    // The register starts with all bits set and is inverted at the end, so no data at all gives 0.
    // Bits leave at the low end, which is why the polynomial is used in its reflected form.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::uint16_t ReferenceCrc16(const std::vector<std::uint8_t>& data) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) {
        // Here the byte enters at the top and bits leave at the high end. The arithmetic is done
        // in int, so the casts drop whatever was shifted above bit 15.
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(Crc32Table, IsThePolynomialsTable) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t entry = i;
        for (int k = 0; k < 8; ++k) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
        EXPECT_EQ(Crc32Table[i], entry) << i;
    }
}

TEST_F(StringTest, CheckValues) {
    // The digits 1 to 9 are the customary check input for CRCs, and both expected results are the
    // standard ones for these two variants.
    EXPECT_EQ(Crc32Text("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32Buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc16Text("123456789"), 0x31C3);
    EXPECT_EQ(Crc16Buffer("123456789", 9), 0x31C3);
    EXPECT_EQ(String("123456789").crc16(), 0x31C3);
    EXPECT_EQ(Crc16Update('A', 0), 0x58E5);
    EXPECT_EQ(Crc32Text(""), 0u);
    EXPECT_EQ(Crc32Buffer("x", 0), 0u);
    EXPECT_EQ(Crc16Text(""), 0);
    EXPECT_EQ(Crc16Buffer("x", 0), 0);
    EXPECT_EQ(String().crc16(), 0);
}

TEST_F(StringTest, Crc32ShiftsThroughHostService8) {
    host.clearRecord();
    Crc32Text("abc");
    auto shifts = host.callsTo(8);
    ASSERT_EQ(shifts.size(), 3u);
    // The first shift shows the starting register, 0xFFFFFFFF in decimal, moved right by 8. There
    // is one such call for each of the three characters.
    EXPECT_EQ(shifts[0].text, "4294967295 8");
}

TEST_F(StringTest, UpperFormsEqualThePlainFormsOfUpperCasedText) {
    EXPECT_EQ(Crc32TextUpper("abc"), Crc32Text("ABC"));
    EXPECT_EQ(Crc16TextUpper("abc"), Crc16Text("ABC"));
    EXPECT_EQ(String("File.Txt").crc16Upper(), Crc16Text("FILE.TXT"));
    // Without this, a plain form that also folded case would pass the equalities above.
    EXPECT_NE(Crc32TextUpper("abc"), Crc32Text("abc"));

    host.clearRecord();
    // 0xE4 is 228 unsigned; as a signed 8-bit character it is 228 - 256 = -28.
    Crc16TextUpper("\xE4");
    auto calls = host.callsTo(50);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "-28");  // sign-extended from the 8-bit character
}

TEST_F(StringTest, BufferFormsCoverNulBytesTextFormsStopThere) {
    const char data[] = {'a', '\0', 'b'};
    EXPECT_EQ(Crc32Buffer(data, 3), ReferenceCrc32({'a', 0, 'b'}));
    EXPECT_EQ(Crc16Buffer(data, 3), ReferenceCrc16({'a', 0, 'b'}));
    EXPECT_EQ(Crc32Text(data), Crc32Buffer("a", 1));
    EXPECT_EQ(Crc16Text(data), Crc16Buffer("a", 1));
}

TEST_F(StringTest, BuffersMatchTheReferenceForms) {
    // The fixed seed gives the same bytes on every run, so a mismatch can be repeated.
    std::mt19937 random(4);
    for (std::size_t size : {1u, 2u, 255u, 4096u}) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        auto n = static_cast<std::uint16_t>(size);
        EXPECT_EQ(Crc32Buffer(data.data(), n), ReferenceCrc32(data)) << size;
        EXPECT_EQ(Crc16Buffer(data.data(), n), ReferenceCrc16(data)) << size;
        host.clearRecord();
    }
}

}  // namespace
