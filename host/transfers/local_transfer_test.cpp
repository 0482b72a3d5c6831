#include "host/transfers/local_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "host/node/exit_removals.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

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
    OutgoingFile file() {
        std::string why;
        std::optional<OutgoingFile> f = IdentifyOutgoing(temp.path() / "list.txt", "LIST.TXT", why);
        EXPECT_TRUE(f.has_value()) << why;
        return f.value_or(OutgoingFile{});
    }
    fs::path downloads() { return temp.path() / "downloads"; }
    TempDir temp;
    FakeChannel channel;
};

TEST_F(LocalTransferTest, CopiesWithoutOverwritingAndSummarises) {
    LocalTransfer transfer(downloads(), LocalTransfer::Uploads::Refused, Flaky);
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
    LocalTransfer transfer(downloads(), LocalTransfer::Uploads::Refused, Flaky);
    SendSummary summary = transfer.send({file()}, channel);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_FALSE(fs::exists(downloads() / "list.txt"));
    EXPECT_NE(channel.shown.find("not sent: write error: No space left on device"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(channel.shown.find("0 files, 0 bytes in 0.0 s, 1 failed.\n"), std::string::npos);
}

// A download directory that cannot be made is named as the reason, not a file in it.
TEST_F(LocalTransferTest, ADownloadDirectoryThatCannotBeMadeIsTheReason) {
    std::ofstream(temp.path() / "plain") << "a file where a directory should be";
    fs::path dir = temp.path() / "plain" / "downloads";
    LocalTransfer transfer(dir, LocalTransfer::Uploads::Refused, Flaky);
    SendSummary summary = transfer.send({file()}, channel);
    EXPECT_EQ(summary.failed, 1u);
    std::string why = "cannot create the download directory " + dir.string() + ": Not a directory";
    EXPECT_NE(channel.shown.find("not sent: " + why + "\n"), std::string::npos) << channel.shown;
    EXPECT_EQ(channel.notes.back(), "not sent " + (temp.path() / "list.txt").string() + ": " + why);
}

// A file rewritten in place since it was listed is the same file: the summary counts what
// was copied.
TEST_F(LocalTransferTest, TheSummaryCountsWhatWasCopied) {
    OutgoingFile listed = file();
    std::ofstream(temp.path() / "list.txt", std::ios::trunc) << std::string(1200, 'y');
    SendSummary summary = LocalTransfer(downloads()).send({listed}, channel);
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_EQ(summary.bytes, 1200u);
    EXPECT_EQ(fs::file_size(downloads() / "list.txt"), 1200u);
    EXPECT_NE(channel.shown.find("1 file, 1,200 bytes in "), std::string::npos) << channel.shown;
}

// A file swapped for another or for a link between the listing and the send is not sent.
TEST_F(LocalTransferTest, SendsOnlyTheFileThatWasChecked) {
    std::ofstream(temp.path() / "secret.txt") << "secret";
    LocalTransfer transfer(downloads());
    OutgoingFile listed = file();
    std::ofstream(temp.path() / "other.txt") << std::string(5000, 'o');
    fs::rename(temp.path() / "other.txt", temp.path() / "list.txt");
    EXPECT_EQ(transfer.send({listed}, channel).failed, 1u);

    listed = file();
    fs::remove(temp.path() / "list.txt");
    fs::create_symlink("secret.txt", temp.path() / "list.txt");
    EXPECT_EQ(transfer.send({listed}, channel).failed, 1u);
    EXPECT_TRUE(fs::is_empty(downloads()));
    EXPECT_NE(channel.shown.find("  not sent: changed since it was listed\n"), std::string::npos)
        << channel.shown;

    EXPECT_EQ(transfer.send({file()}, channel).sent, 1u);
}

TEST_F(LocalTransferTest, ShowsAProgressBarWhenItTakesAMoment) {
    LocalTransfer transfer(downloads(), LocalTransfer::Uploads::Refused, SystemFileIo(),
                           std::chrono::milliseconds(0));
    transfer.send({file()}, channel);
    EXPECT_NE(channel.shown.find("[##############################] 100%"), std::string::npos)
        << channel.shown;
}

// A caller from a BBS must not read the host's files through the local upload prompt.
TEST_F(LocalTransferTest, TakesNoUploadOffTheConsole) {
    fs::create_directories(temp.path() / "in");
    LocalTransfer transfer(downloads());
    channel.lines = {"/etc/passwd"};
    ReceiveResult r = transfer.receive(temp.path() / "in", 5000, channel);
    EXPECT_EQ(r.outcome, ReceiveResult::Refused);
    EXPECT_EQ(r.why, "Local uploads are only for the sysop's console.");
    EXPECT_EQ(channel.shown, "");  // no prompt
    EXPECT_EQ(channel.lines.size(), 1u);
    EXPECT_TRUE(fs::is_empty(temp.path() / "in"));
}

// A session that ends in the middle of a copy (_exit, after the removals) leaves nothing in
// the download directory, least of all a partial file under the real name.
TEST_F(LocalTransferTest, ACopyCutOffLeavesNothingBehind) {
    class HangingUp : public FakeChannel {
        void keepAlive() override {
            RemoveRegisteredPaths();
            ::_exit(4);
        }
    } hangingUp;
    LocalTransfer transfer(downloads(), LocalTransfer::Uploads::Refused, Flaky);
    EXPECT_EXIT(transfer.send({file()}, hangingUp), ::testing::ExitedWithCode(4), "");
    EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST(NumberedName, KeepsTheExtension) {
    EXPECT_EQ(NumberedName("allfiles.txt", 1), "allfiles.1.txt");
    EXPECT_EQ(NumberedName("README", 2), "README.2");
    EXPECT_EQ(NumberedName("a.tar.gz", 3), "a.tar.3.gz");
}

TEST_F(LocalTransferTest, ReceivesTheLocalFileTheSysopNames) {
    fs::create_directories(temp.path() / "in");
    LocalTransfer transfer(downloads(), LocalTransfer::Uploads::FromConsole);
    channel.lines = {(temp.path() / "list.txt").string()};
    ReceiveResult r = transfer.receive(temp.path() / "in", 5000, channel);
    EXPECT_EQ(r.outcome, ReceiveResult::Received);
    EXPECT_EQ(r.file, temp.path() / "in" / "list.txt");
    EXPECT_EQ(fs::file_size(r.file), 5000u);

    // One byte over the cap: nothing is taken.
    fs::create_directories(temp.path() / "in2");
    channel.lines = {(temp.path() / "list.txt").string()};
    r = transfer.receive(temp.path() / "in2", 4999, channel);
    EXPECT_EQ(r.outcome, ReceiveResult::TooLarge);
    EXPECT_EQ(r.why, "larger than 4.9 KiB");
    EXPECT_TRUE(fs::is_empty(temp.path() / "in2"));

    channel.lines = {std::nullopt};
    EXPECT_EQ(transfer.receive(temp.path() / "in2", 5000, channel).outcome, ReceiveResult::Aborted);
    channel.lines = {(temp.path() / "in").string()};
    r = transfer.receive(temp.path() / "in2", 5000, channel);
    EXPECT_EQ(r.outcome, ReceiveResult::Failed);
    EXPECT_EQ(r.why, "not a regular file");
    // A FIFO with no writer would block the open for ever.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    channel.lines = {(temp.path() / "fifo").string()};
    r = transfer.receive(temp.path() / "in2", 5000, channel);
    EXPECT_EQ(r.outcome, ReceiveResult::Failed);
    EXPECT_EQ(r.why, "not a regular file");
}

}  // namespace
}  // namespace doorhost::testing
