#include "host/local_transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "host/menu_functions.h"
#include "host/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

class RecordingChannel : public TransferChannel {
  public:
    void show(std::string_view text) override { shown += text; }
    void keepAlive() override {}
    void note(std::string_view event) override { notes.emplace_back(event); }
    std::string shown;
    std::vector<std::string> notes;
};

// A write seam: the first write is interrupted, the n-th on finds the disk full.
int writes = 0;
int fullFrom = 0;
ssize_t FlakyWrite(int fd, const void* buffer, std::size_t count) {
    ++writes;
    if (writes == 1) {
        errno = EINTR;
        return -1;
    }
    if (fullFrom != 0 && writes >= fullFrom) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, buffer, count < 1000 ? count : 1000);  // short writes too
}
const FileIo Flaky{::read, FlakyWrite};

class LocalTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writes = 0;
        fullFrom = 0;
        std::ofstream(temp.path() / "list.txt") << std::string(5000, 'x');
    }
    OutgoingFile file() { return {temp.path() / "list.txt", "LIST.TXT", 5000}; }
    fs::path downloads() { return temp.path() / "downloads"; }
    TempDir temp;
    RecordingChannel channel;
};

TEST_F(LocalTransferTest, CopiesWithoutOverwritingAndSummarises) {
    LocalTransfer transfer(downloads(), Flaky);
    SendSummary first = transfer.send({file()}, channel);
    SendSummary second = transfer.send({file(), file()}, channel);
    EXPECT_EQ(first.sent, 1u);
    EXPECT_EQ(second.sent, 2u);
    EXPECT_EQ(second.bytes, 10000u);
    for (const char* name : {"list.txt", "list.1.txt", "list.2.txt"})
        EXPECT_EQ(fs::file_size(downloads() / name), 5000u) << name;
    EXPECT_NE(channel.shown.find("  LIST.TXT  5,000 bytes  saved as list.1.txt\n"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(channel.shown.find("2 files, 10,000 bytes in "), std::string::npos);
}

TEST_F(LocalTransferTest, AFullDiskLeavesNothingHalfWritten) {
    fullFrom = 3;
    LocalTransfer transfer(downloads(), Flaky);
    SendSummary summary = transfer.send({file()}, channel);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_FALSE(fs::exists(downloads() / "list.txt"));
    EXPECT_NE(channel.shown.find("not sent: write error: No space left on device"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(channel.shown.find("0 files, 0 bytes in 0.0 s, 1 failed.\n"), std::string::npos);
}

TEST_F(LocalTransferTest, ShowsAProgressBarWhenItTakesAMoment) {
    LocalTransfer transfer(downloads(), SystemFileIo(), std::chrono::milliseconds(0));
    transfer.send({file()}, channel);
    EXPECT_NE(channel.shown.find("[##############################] 100%"), std::string::npos)
        << channel.shown;
}

TEST(NumberedName, KeepsTheExtension) {
    EXPECT_EQ(NumberedName("allfiles.txt", 1), "allfiles.1.txt");
    EXPECT_EQ(NumberedName("README", 2), "README.2");
    EXPECT_EQ(NumberedName("a.tar.gz", 3), "a.tar.3.gz");
}

TEST(MenuParameters, LettersAndValues) {
    MenuParameters p = ParseMenuParameters("/D /F=FileReq.001 /L=/bbs/sys dir/FileReq.Log");
    EXPECT_TRUE(p.has('D'));
    EXPECT_EQ(p.value('F'), "FileReq.001");
    EXPECT_EQ(p.value('L'), "/bbs/sys dir/FileReq.Log");
    EXPECT_EQ(ParseMenuParameters("/f=C:\\LISTS\\ALL.TXT").value('F'), "C:\\LISTS\\ALL.TXT");
}

// Until the list form and uploads exist, the host says so to the caller.
TEST(MenuFunctions, RefusesWhatItCannotDoYetWithAMessage) {
    TempDir temp;
    DosPathResolver paths({}, temp.path());
    LocalTransfer transfer(temp.path() / "downloads");
    RecordingChannel channel;
    int afterwards = 0;
    MenuFunctions menu(paths, transfer, channel, [&] { ++afterwards; });
    menu.run(32, "/F=@/x/reqlist.001");
    menu.run(33, "/D /F=FileReq.001 /L=/x/FileReq.Log");
    menu.run(32, "/F=C:\\LISTS\\ALL.TXT");
    EXPECT_EQ(channel.shown,
              "\nDownloading the files of a list is not available on this system yet.\n"
              "\nUploading is not available on this system yet.\n"
              "\nSorry, ALL.TXT is not available.\n");
    EXPECT_EQ(afterwards, 3);
    EXPECT_EQ(channel.notes.back(),
              "download of C:\\LISTS\\ALL.TXT refused: drive C: is not mapped");
}

}  // namespace
}  // namespace doorhost::testing
