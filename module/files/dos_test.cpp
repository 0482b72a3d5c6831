#include "module/files/dos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/test_file_system.h"

namespace {

using platform::testing::TempDir;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DosWrappers : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("data");
        std::ofstream(path, std::ios::binary) << std::string(100, 'd');
    }
    TempDir dir;
    std::string path;
};

TEST_F(DosWrappers, SuccessClearsTheErrorAndCloseLeavesIt) {
    EXPECT_EQ(DosOpen(dir.file("missing").c_str(), 0x40), -1);
    EXPECT_EQ(DosLastError, 2);
    std::int16_t h = DosOpen(path.c_str(), 0x40);
    ASSERT_GE(h, 5);
    EXPECT_EQ(DosLastError, 0);
    EXPECT_EQ(DosRead(99, nullptr, 1), 0xFFFF);
    EXPECT_EQ(DosLastError, 6);
    DosClose(h);
    DosClose(h);  // a handle no longer open: silent
    EXPECT_EQ(DosLastError, 6);
}

TEST_F(DosWrappers, ZeroCountWriteCutsAtThePosition) {
    std::int16_t h = DosOpen(path.c_str(), 0x42);
    EXPECT_EQ(DosSeek(h, 10, 0), 10);
    EXPECT_EQ(DosWrite(h, "", 0), 0);
    EXPECT_EQ(DosLastError, 0);
    EXPECT_EQ(DosSeek(h, 0, 2), 10);
    DosClose(h);
    EXPECT_EQ(Contents(path).size(), 10u);
}

TEST_F(DosWrappers, AFailedSeekIsMinusOneInBothHalves) {
    std::int16_t h = DosOpen(path.c_str(), 0x40);
    std::int32_t result = DosSeek(h, -200, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(result), 0xFFFFFFFFu);
    EXPECT_NE(DosLastError, 0);
    DosClose(h);
}

TEST_F(DosWrappers, TheHighByteOfTheModeIsIgnored) {
    std::int16_t a = DosOpen(path.c_str(), 0x0140);
    ASSERT_GE(a, 5);
    std::int16_t b = DosOpen(path.c_str(), 0x0040);
    ASSERT_GE(b, 5);
    DosClose(a);
    DosClose(b);
    a = DosOpen(path.c_str(), 0x0110);  // deny-all from the low byte alone
    ASSERT_GE(a, 5);
    EXPECT_EQ(DosOpen(path.c_str(), 0x0040), -1);
    EXPECT_EQ(DosLastError, 5);
    DosClose(a);
}

TEST_F(DosWrappers, LocksAnswerOneOrZero) {
    std::int16_t a = DosOpen(path.c_str(), 0x42);
    std::int16_t b = DosOpen(path.c_str(), 0x42);
    EXPECT_EQ(DosLock(a, 0, 10), 1);
    EXPECT_EQ(DosLock(b, 5, 10), 0);
    EXPECT_EQ(DosLastError, 33);
    EXPECT_EQ(DosUnlock(b, 5, 10), 0);
    EXPECT_EQ(DosLastError, 33);
    EXPECT_EQ(DosUnlock(a, 0, 10), 1);
    EXPECT_EQ(DosLastError, 0);
    EXPECT_EQ(DosLock(b, 5, 10), 1);
    DosClose(a);
    DosClose(b);
}

TEST_F(DosWrappers, CreateTruncatesAndGivesAReadWriteHandle) {
    std::int16_t h = DosCreate(path.c_str());
    ASSERT_GE(h, 5);
    EXPECT_EQ(DosWrite(h, "ab", 2), 2);
    EXPECT_EQ(DosSeek(h, 0, 0), 0);
    char got[2];
    EXPECT_EQ(DosRead(h, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    DosClose(h);
    EXPECT_EQ(Contents(path), "ab");
}

}  // namespace
