#include "host/transfers/zmodem_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doorhost {
namespace {

using namespace std::string_literals;

constexpr char ZDle = 0x18;

// ZDLE before what a line would take for a command or flow control, as sz sends it.
std::string Escaped(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c == 0xFF) {
            out += "\x18m";
        } else if (c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 ||
                   c == 0x93) {
            out += ZDle;
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Fields(int type, std::uint32_t position) {
    std::string fields(1, static_cast<char>(type));
    for (int i = 0; i < 4; ++i) fields += static_cast<char>(position >> (8 * i) & 0xFF);
    return fields;
}

// A header with a 32-bit CRC, binary; its CRC is not checked by the watch.
std::string Binary(int type, std::uint32_t position) {
    return "*\x18"s + "C" + Escaped(Fields(type, position) + "\x11\xFF\x18\x01"s);
}

std::string Hex(int type, std::uint32_t position) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "**\x18"s + "B";
    for (char ch : Fields(type, position) + "\x12\x34"s) {
        out += digits[static_cast<unsigned char>(ch) >> 4];
        out += digits[static_cast<unsigned char>(ch) & 0xF];
    }
    return out + "\r\x8a\x11";
}

// A data subpacket: its bytes, then ZCRCG ('i') or the frame's end ZCRCE ('h'), and a CRC.
std::string Subpacket(const std::string& data, char end) {
    return Escaped(data) + ZDle + end + Escaped("\x93\x18\xFF*"s);
}

// The file's bytes with everything the escapes and a header's start are made of.
std::string Awkward(std::size_t size) {
    std::string bytes;
    const std::string runs[] = {"*\x18"s + "C", "\x18\x11\x13\x91\x93"s, "\xFF\xFF"s, "**"s,
                                "plain text "s};
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += runs[i % std::size(runs)];
    bytes.resize(size);
    return bytes;
}

struct Turn {
    bool program;
    std::string bytes;
};

// A batch of three as both sides wrote it: the first resumed at 100 and finished, the second
// skipped, the third cut in the middle of its data.
std::vector<Turn> Batch(std::size_t& firstData, std::size_t& thirdData) {
    std::string first = Awkward(3000);
    std::string third = Awkward(1500);
    firstData = first.size();
    thirdData = third.size();
    return {
        {false, "rz\r" + Hex(1, 0)},
        {true, "\x11\x11" + Binary(4, 0) + Subpacket("one.bin\0"s + "3100 0"s + "\0"s, 'k')},
        {false, Hex(9, 100)},
        {true, Binary(10, 100) + Subpacket(first.substr(0, 1024), 'i') +
                   Subpacket(first.substr(1024), 'h') + Hex(11, 3100)},
        {false, Hex(1, 0)},
        {true, Binary(4, 0) + Subpacket("two.bin\0"s, 'k')},
        {false, Hex(5, 0)},
        {true, Binary(4, 0) + Subpacket("three.bin\0"s, 'k')},
        {false, Hex(9, 0)},
        // Flow control from the line between and inside subpackets is none of the file's.
        {true, Binary(10, 0) + Subpacket(third.substr(0, 700), 'i') + "\x13\x11"s +
                   Escaped(third.substr(700, 400)) + "\x93\x91"s +
                   Subpacket(third.substr(1100), 'i')},
    };
}

// However the line's reads cut it, the watch makes the same of each file.
TEST(ZmodemWatch, EveryWayOfReadingTheLineTellsTheSameFiles) {
    std::size_t firstData = 0, thirdData = 0;
    std::vector<Turn> turns = Batch(firstData, thirdData);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                              std::size_t{64}, std::string::npos}) {
        ZmodemWatch watch;
        for (const Turn& turn : turns)
            for (std::size_t at = 0; at < turn.bytes.size(); at += piece) {
                std::string_view bytes = std::string_view(turn.bytes).substr(at, piece);
                turn.program ? watch.fromProgram(bytes) : watch.fromCaller(bytes);
            }
        SCOPED_TRACE("reads of " + std::to_string(piece));
        const std::vector<ZmodemFile>& files = watch.files();
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files[0].start, 100u);
        EXPECT_EQ(files[0].bytes(), firstData);
        EXPECT_TRUE(files[0].finished);
        EXPECT_TRUE(files[1].skipped);
        EXPECT_FALSE(files[1].finished);
        EXPECT_EQ(files[2].bytes(), thirdData);
        EXPECT_FALSE(files[2].finished);
    }
}

}  // namespace
}  // namespace doorhost
