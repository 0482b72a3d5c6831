#include "module/files/file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/files/dos.h"
#include "platform/dos_files.h"
#include "platform/test_file_system.h"
#include "tests/test_host.h"

namespace {

using platform::testing::TempDir;
using platform::testing::TestFileSystem;
using testhost::TestHost;

class FileTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(host.blocks(), 0u) << "host-heap blocks left"; }

    std::string put(const std::string& name, const std::string& text) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> lines(File& f) {
        std::vector<std::string> out;
        do {  // as a caller does: up to the end of the text
            String line = f.readLine();
            if (line.length() != 0)
                out.push_back(line.text);
        } while (f.eof == 0);
        return out;
    }

    TestHost host;
    TempDir dir;
};

// ---- text mode -----------------------------------------------------------------------------

TEST_F(FileTest, TextFilesReadAlikeWhateverTheirLineEnds) {
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"CR LF", "one\r\ntwo\r\n", {"one\n", "two\n"}},
        {"bare LF", "one\ntwo\n", {"one\n", "two\n"}},
        {"last line without LF", "one\ntwo", {"one\n", "two"}},
        {"CR anywhere is dropped", "o\rne\r\r\n", {"one\n"}},
        {"^Z ends the text", "one\ntw\x1Ao\nthree\n", {"one\n", "tw"}},
        {"empty lines", "\r\n\n", {"\n", "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int bufferSize : {0, 3}) {  // the default 512 and a buffer smaller than a line
            std::string path = put("text", c.bytes);
            File f(path.c_str(), FileText, static_cast<std::uint16_t>(bufferSize));
            ASSERT_EQ(f.lastError, 0);
            EXPECT_EQ(lines(f), c.expected);
            EXPECT_EQ(f.eof, 1);
        }
    }
}

TEST_F(FileTest, TheLastLineWithoutLineFeedThenEmptyWithEof) {
    File f(put("t", "a\nlast").c_str(), FileText, 0);
    EXPECT_STREQ(f.readLine().text, "a\n");
    EXPECT_STREQ(f.readLine().text, "last");
    String after = f.readLine();
    EXPECT_STREQ(after.text, "");
    EXPECT_EQ(f.eof, 1);
}

TEST_F(FileTest, ReadingGoesOnAfterTheCtrlZ) {
    File f(put("t",
               "ab\x1A"
               "cd")
               .c_str(),
           FileText, 0);
    EXPECT_STREQ(f.readLine().text, "ab");
    EXPECT_EQ(f.eof, 1);
    EXPECT_STREQ(f.readLine().text, "cd");
}

TEST_F(FileTest, TextWritesLineFeedAsCrLf) {
    std::string path = dir.file("out");
    {
        File f(path.c_str(), FileText | FileCreate | FileWriteOnly, 0);
        ASSERT_EQ(f.lastError, 0);
        EXPECT_EQ(f.write("A\n", 2), 2);
    }
    EXPECT_EQ(contents(path), "A\r\n");
    {
        File f(path.c_str(), FileText | FileAppend | FileWriteOnly, 0);
        f << "B\n"
          << "C";
    }
    EXPECT_EQ(contents(path), "A\r\nB\r\nC");
}

TEST_F(FileTest, AnUnbufferedTextFileKeepsTheTextRules) {
    std::string path = put("t", "one\r\ntwo\x1Axx");
    host.failAllocation(1);  // the buffer
    File f(path.c_str(), FileText, 0);
    EXPECT_EQ(f.mode & FileBuffered, 0);
    EXPECT_EQ(lines(f), (std::vector<std::string>{"one\n", "two"}));
}

TEST_F(FileTest, AnOverlongLineIsCutReadToItsEndAndFlagged) {
    std::string longLine(40000, 'x');
    File f(put("long", longLine + "\r\nnext\n").c_str(), FileText, 0);
    String first = f.readLine();
    EXPECT_EQ(first.length(), String::MaxLength);
    EXPECT_EQ(f.lineTruncated, 1);
    String second = f.readLine();
    EXPECT_STREQ(second.text, "next\n");
    EXPECT_EQ(f.lineTruncated, 0);
}

TEST_F(FileTest, ALineOfExactlyTheLimitIsWhole) {
    std::string line(String::MaxLength - 1, 'y');
    File f(put("edge", line + "\n").c_str(), FileText, 0);
    String got = f.readLine();
    EXPECT_EQ(got.length(), String::MaxLength);
    EXPECT_EQ(f.lineTruncated, 0);
}

TEST_F(FileTest, ALineTheHeapCannotHoldIsFlaggedToo) {
    File f(put("t", std::string(600, 'z') + "\nok\n").c_str(), FileText, 0);
    host.failAllocation(3);  // the String's first block, then its first growth
    String cut = f.readLine();
    EXPECT_EQ(f.lineTruncated, 1);
    EXPECT_STREQ(f.readLine().text, "ok\n");
}

TEST_F(FileTest, ReadLineIntoABuffer) {
    File f(put("t", "abcdef\r\ngh\n").c_str(), FileText, 0);
    char dst[8];
    EXPECT_TRUE(f.readLine(dst, 4));
    EXPECT_STREQ(dst, "abcd");
    EXPECT_TRUE(f.readLine(dst, 7));
    EXPECT_STREQ(dst, "ef\n");
    EXPECT_TRUE(f.readLine(dst, 7));
    EXPECT_STREQ(dst, "gh\n");
    EXPECT_FALSE(f.readLine(dst, 7));
    EXPECT_STREQ(dst, "");
    File raw(put("r", "x\n").c_str(), FileReadOnly, 16);
    dst[0] = 'q';
    EXPECT_FALSE(raw.readLine(dst, 7));
    EXPECT_EQ(dst[0], 'q');
    EXPECT_STREQ(raw.readLine().text, "");
}

// ---- opening -------------------------------------------------------------------------------

TEST_F(FileTest, CreateTruncatesAndAMissingFileFailsAtOnce) {
    std::string path = put("list", "old contents");
    {
        File f(path.c_str(), FileText | FileCreate | FileWriteOnly, 0);
        EXPECT_EQ(f.lastError, 0);
        EXPECT_EQ(f.mode & 0x0003, FileWriteOnly);
    }
    EXPECT_EQ(contents(path), "");

    std::uint64_t before = host.nowNanos;
    File missing;
    EXPECT_FALSE(missing.open(dir.file("none").c_str(), FileText, 0));
    EXPECT_EQ(missing.lastError, 2);
    EXPECT_FALSE(missing.open(dir.file("nodir/none").c_str(), FileText, 0));
    EXPECT_EQ(missing.lastError, 3);
    EXPECT_EQ(host.nowNanos, before) << "no retry for a missing file";
    EXPECT_LT(missing.handle, 0);
}

TEST_F(FileTest, AccessDeniedIsRetriedOneTickApartForTenSecondsOfTime) {
    std::string path = put("held", "x");
    std::uint16_t error = 0;
    std::int16_t holder = platform::DosFileOpen(path.c_str(), platform::DosShareDenyAll, error);
    ASSERT_GE(holder, 5);
    TestFileSystem fs;
    std::int32_t startTime = host.timeSeconds();
    File f;
    EXPECT_FALSE(f.open(path.c_str(), FileText, 0));
    EXPECT_EQ(f.lastError, 5);
    std::int32_t waited = host.timeSeconds() - startTime;
    EXPECT_GE(waited, 10);
    EXPECT_LE(waited, 11);
    // A tick wait lasts one to two ticks (18.2 a second); here, on the clock's boundaries, two.
    EXPECT_GE(fs.opens, 90);
    EXPECT_LE(fs.opens, 185);
    EXPECT_FALSE(host.callsTo(HostServiceTime).empty());
    platform::DosFileClose(holder);
    EXPECT_TRUE(f.open(path.c_str(), FileText, 0));
}

TEST_F(FileTest, OpenOnAnOpenFileChangesNothingAndCloseTwiceIsHarmless) {
    std::string a = put("a", "A");
    std::string b = put("b", "B");
    File f(a.c_str(), FileReadOnly, 0);
    std::int16_t handle = f.handle;
    EXPECT_FALSE(f.open(b.c_str(), FileReadOnly, 0));
    EXPECT_EQ(f.handle, handle);
    EXPECT_EQ(f.readChar(), 'A');
    f.close();
    f.close();
    File never;
    never.close();
    EXPECT_EQ(never.readChar(), -1);
    EXPECT_EQ(never.write("x", 1), 0);
    EXPECT_EQ(never.seek(3, 0), 0);
    EXPECT_EQ(never.size(), 0);
}

TEST_F(FileTest, CreateIfMissingCreatesOnlyWhatIsMissing) {
    std::string fresh = dir.file("fresh");
    {
        File f(fresh.c_str(), FileReadWrite | FileCreateIfMissing, 0);
        EXPECT_EQ(f.lastError, 0);
        f << "new";
    }
    EXPECT_EQ(contents(fresh), "new");
    {
        File f(fresh.c_str(), FileReadWrite | FileCreateIfMissing, 0);
        EXPECT_EQ(f.lastError, 0);
    }
    EXPECT_EQ(contents(fresh), "new");
    // An existing file that cannot be opened as asked keeps its contents.
    {
        File f(fresh.c_str(), FileReadWrite | FileCreateIfMissing | 0x0050, 0);
        EXPECT_EQ(f.lastError, 12);
    }
    EXPECT_EQ(contents(fresh), "new");
    // A read-write create truncates, and opens with the sharing asked for.
    {
        File f(fresh.c_str(), FileReadWrite | FileCreate | FileDenyWrite, 0);
        EXPECT_EQ(f.lastError, 0);
        File other;
        std::uint64_t t = host.nowNanos;
        EXPECT_FALSE(other.open(fresh.c_str(), FileWriteOnly, 0));
        EXPECT_EQ(other.lastError, 5);
        EXPECT_GT(host.nowNanos, t);
    }
    EXPECT_EQ(contents(fresh), "");
}

// ---- buffers ------------------------------------------------------------------------------

TEST_F(FileTest, ASeekInsideTheReadBufferMakesNoSystemCall) {
    std::string data;
    for (int i = 0; i < 200; ++i) data += static_cast<char>('A' + i % 26);
    File f(put("d", data).c_str(), FileReadOnly, 64);
    char got[10];
    ASSERT_EQ(f.read(got, 10), 10);
    TestFileSystem fs;
    EXPECT_EQ(f.seek(3, 0), 3);
    EXPECT_EQ(f.readChar(), data[3]);
    EXPECT_EQ(f.seek(40, 1), 44);
    EXPECT_EQ(f.readChar(), data[44]);
    EXPECT_EQ(f.tell(), 45);
    EXPECT_EQ(fs.total(), 0);
    EXPECT_EQ(f.seek(64, 0), 64);  // just past the buffer: now the system is asked
    EXPECT_GT(fs.total(), 0);
    EXPECT_EQ(f.readChar(), data[64]);
}

TEST_F(FileTest, RawBufferedTransfersAcrossBufferBoundariesKeepEveryByte) {
    std::string data;
    for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7 + i / 13) & 0xFF);
    const std::uint16_t pieces[] = {1, 15, 16, 17, 5, 33, 100, 2, 16, 200};
    std::string path = dir.file("raw");
    {
        File f(path.c_str(), FileReadWrite | FileCreate, 16);
        ASSERT_EQ(f.lastError, 0);
        std::size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
            std::uint16_t n = pieces[i % 10];
            if (at + n > data.size())
                n = static_cast<std::uint16_t>(data.size() - at);
            ASSERT_EQ(f.write(data.data() + at, n), n);
            at += n;
            ASSERT_EQ(f.tell(), static_cast<std::int32_t>(at));
        }
        EXPECT_EQ(f.size(), 3000);
    }
    EXPECT_EQ(contents(path), data);

    File f(path.c_str(), FileReadWrite, 16);
    std::string back;
    for (int i = 0; back.size() < data.size(); ++i) {
        char chunk[256];
        std::uint16_t got = f.read(chunk, pieces[(i + 3) % 10]);
        ASSERT_GT(got, 0);
        back.append(chunk, got);
    }
    EXPECT_EQ(back, data);
    char none;
    EXPECT_EQ(f.read(&none, 1), 0);
    EXPECT_EQ(f.eof, 1);

    // Writing in the middle after reading, then reading on.
    EXPECT_EQ(f.seek(10, 0), 10);
    char first[5];
    ASSERT_EQ(f.read(first, 5), 5);
    EXPECT_EQ(f.write("#####", 5), 5);
    EXPECT_EQ(f.readChar(), static_cast<unsigned char>(data[20]));
    f.close();
    std::string expected = data;
    expected.replace(15, 5, "#####");
    EXPECT_EQ(contents(path), expected);
}

TEST_F(FileTest, BufferOffAndOnKeepThePositionInStep) {
    std::string path = dir.file("mixed");
    {
        File f(path.c_str(), FileReadWrite | FileCreate, 8);
        f.write("abc", 3);
        f.bufferOff();
        f.write("def", 3);
        f.writeChar('g');
        f.bufferOn();
        f.write("hij", 3);
        EXPECT_EQ(f.tell(), 10);
    }
    EXPECT_EQ(contents(path), "abcdefghij");
}

TEST_F(FileTest, TruncateCutsARawFileAtThePosition) {
    std::string path = put("cut", "0123456789");
    File f(path.c_str(), FileReadWrite, 4);
    char got[6];
    f.read(got, 6);
    f.truncate();
    EXPECT_EQ(f.lastError, 0);
    EXPECT_EQ(f.size(), 6);
    f.close();
    EXPECT_EQ(contents(path), "012345");
}

TEST_F(FileTest, AFailedSeekLeavesThePosition) {
    File f(put("p", "abcdef").c_str(), FileReadOnly, 4);
    EXPECT_EQ(f.readChar(), 'a');
    EXPECT_EQ(f.seek(-10, 2), -1);
    EXPECT_NE(f.lastError, 0);
    EXPECT_EQ(f.tell(), -1);
    EXPECT_EQ(f.readChar(), 'b');
    EXPECT_EQ(f.tell(), 2);
}

TEST_F(FileTest, SizeAfterAFailedOperationKeepsThePosition) {
    File f(put("s", "0123456789").c_str(), FileWriteOnly, 0);
    EXPECT_EQ(f.write("ab", 2), 2);
    EXPECT_EQ(f.readChar(), -1);  // a write-only handle: the read fails
    EXPECT_NE(f.lastError, 0);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(f.tell(), 2);
}

TEST_F(FileTest, AFullDiskGivesAShortCountAndIsNotTakenForSuccess) {
    std::string path = dir.file("full");
    TestFileSystem fs;
    fs.spaceLeft = 5;
    {
        File raw(path.c_str(), FileReadWrite | FileCreate, 0);
        EXPECT_EQ(raw.write("0123456789", 10), 5);
        EXPECT_EQ(raw.lastError, 0);
        EXPECT_FALSE(raw.writeChar('x'));
        EXPECT_EQ(raw.lastError, DosErrorDiskFull);
    }
    EXPECT_EQ(contents(path), "01234");
    fs.spaceLeft = 6;
    File list(path.c_str(), FileText | FileCreate | FileWriteOnly, 0);
    list << "one\ntwo\n";  // buffered: every byte is taken
    EXPECT_EQ(list.lastError, 0);
    list.flush();
    EXPECT_EQ(list.lastError, DosErrorDiskFull);
    list.close();
    EXPECT_EQ(contents(path), "one\r\nt");
}

TEST_F(FileTest, ValuesGoOutLowByteFirstAndComeBack) {
    std::string path = dir.file("values");
    {
        File f(path.c_str(), FileReadWrite | FileCreate, 0);
        f << 'c' << static_cast<std::int16_t>(-2) << static_cast<std::uint16_t>(0x1234)
          << static_cast<std::int32_t>(-3) << static_cast<std::uint32_t>(0x89ABCDEF);
    }
    EXPECT_EQ(contents(path), std::string("c\xFE\xFF\x34\x12\xFD\xFF\xFF\xFF\xEF\xCD\xAB\x89", 13));
    File f(path.c_str(), FileReadOnly, 16);
    char c = 0;
    std::int16_t s = 0;
    std::uint16_t u = 0;
    std::int32_t l = 0;
    std::uint32_t ul = 0;
    f >> c >> s >> u >> l >> ul;
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(s, -2);
    EXPECT_EQ(u, 0x1234);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(ul, 0x89ABCDEFu);
}

TEST_F(FileTest, PrintfFormatsWithABound) {
    std::string path = dir.file("printed");
    std::string big(3000, 'w');
    {
        File f(path.c_str(), FileText | FileCreate | FileWriteOnly, 0);
        EXPECT_TRUE(f.printf("%d: %s\n", 42, "short"));
        EXPECT_TRUE(f.printf("[%s]", big.c_str()));
    }
    EXPECT_EQ(contents(path), "42: short\r\n[" + big + "]");
    EXPECT_TRUE(host.callsTo(HostServiceVsprintf).empty());
    EXPECT_FALSE(host.callsTo(HostServiceVsnprintf).empty());
}

// ---- locks ---------------------------------------------------------------------------------

TEST_F(FileTest, LockViolationsAreRetriedForTwentySeconds) {
    std::string path = put("locks", std::string(100, 'l'));
    File a(path.c_str(), FileReadWrite, 0);
    File b(path.c_str(), FileReadOnly, 0);
    EXPECT_TRUE(a.lock(0, 10));
    std::int32_t start = host.timeSeconds();
    EXPECT_FALSE(b.lock(5, 10));
    EXPECT_EQ(b.lastError, 33);
    EXPECT_GE(host.timeSeconds() - start, 20);
    EXPECT_LE(host.timeSeconds() - start, 21);
    EXPECT_FALSE(b.unlock(0, 10));
    EXPECT_EQ(b.lastError, 33);
    EXPECT_TRUE(b.lock(10, 10));
    EXPECT_TRUE(a.unlock(0, 10));
    EXPECT_TRUE(b.unlock(10, 10));
}

}  // namespace
