// The protocols offered and the one the caller chooses: YMODEM beside ZMODEM, by sb and rb.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "host/base/descriptor.h"
#include "host/base/write_all.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/processes.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using ProtocolChoiceTest = ProgramTransferTest;

// Both protocols offered, as `[transfer] protocols = ["zmodem", "ymodem"]` makes them.
ProgramTransfer BothProtocols(Connection& connection) {
    return ProgramTransfer(connection,
                           {{FindProtocol("zmodem"), {}}, {FindProtocol("ymodem"), {}}});
}

// YMODEM batch with the caller's rb: names and sizes travel, so each file arrives whole and
// no longer than it is (its last block is padded on the line).
TEST_F(ProtocolChoiceTest, TheCallerWhoChoosesYmodemGetsTheBatchByteForByte) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    std::string a = Dense(70001, 3), b = Binary(1, 4);
    std::vector<OutgoingFile> files = {outgoing("alpha.bin", a), outgoing("b.txt", b)};
    channel.keys = "Y";
    startCaller({"rb", "-q"});
    connection = OpenStdio(fds[0], fds[0], {});
    SendSummary summary = BothProtocols(*connection).send(files, channel);
    int status = callerStatus();

    EXPECT_EQ(summary.sent, 2u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << callerSaid();
    EXPECT_EQ(ReadFile(callerDir() / "alpha.bin"), a);
    EXPECT_EQ(ReadFile(callerDir() / "b.txt"), b);
    EXPECT_NE(channel.shown.find("Protocol: Z)MODEM, Y)MODEM [Z] YMODEM\n\nYMODEM download: 2 "
                                 "files, 70,002 bytes. Your terminal program receives now.\n"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "protocol YMODEM (the caller's choice)"),
              channel.notes.end());
    EXPECT_NE(std::find_if(channel.notes.begin(), channel.notes.end(),
                           [](const std::string& n) { return n.ends_with("(1 bytes) by YMODEM"); }),
              channel.notes.end());
}

// Writes what a caller's terminal passes on; either end may be gone first (no SIGPIPE then).
void Pass(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (w <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

// The caller's terminal between the host's line and his rb, which throws rb's answer to the
// empty header that ends the batch away and sends `instead` in its place, until `done`.
void LoseTheLastAnswer(int line, int rb, const std::string& instead,
                       const std::atomic<bool>& done) {
    // Block 0 with no name: a NUL where the name would be, the rest as sb leaves it.
    const std::string emptyHeader("\x01\x00\xFF\x00", 4);
    std::string fromHost;
    bool dropped = false;
    while (!done) {
        pollfd p[2] = {{line, POLLIN, 0}, {rb, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0)
            continue;
        char buffer[4096];
        if (p[0].revents & POLLIN) {
            ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n <= 0)
                break;
            fromHost.append(buffer, static_cast<std::size_t>(n));
            Pass(rb, {buffer, static_cast<std::size_t>(n)});
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(rb, buffer, sizeof buffer);
            if (n <= 0) {
                p[1].fd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::string bytes(buffer, static_cast<std::size_t>(n));
            bool ended = fromHost.size() >= 133 &&
                         fromHost.compare(fromHost.size() - 133, 4, emptyHeader) == 0;
            if (!dropped && ended && bytes.front() == '\x06') {
                bytes.replace(0, 1, instead);
                dropped = true;
            }
            Pass(line, bytes);
        }
    }
}

// rb answers the empty header that ends the batch and ends, flushing its line: on the caller's
// pty (zssh hooks rb on its telnet's) the answer is lost unless his telnet read it first. Here
// his terminal drops it every time, and once with a key in its place (zssh passes on what the
// caller typed meanwhile once rb has ended): sb would send the header again for a minute and
// fail, and the batch still completes once the line has been quiet.
TEST_F(ProtocolChoiceTest, AYmodemBatchWhoseLastAnswerIsLostStillCompletes) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    for (const std::string instead : {"", "\n"}) {
        SCOPED_TRACE(instead.empty() ? "nothing in its place" : "a key in its place");
        std::string a = Dense(3000, 5);
        std::vector<OutgoingFile> files = {outgoing("alpha.bin", a)};
        int host[2], terminal[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, host), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminal), 0);
        Descriptor ours(host[0]), line(host[1]), rb(terminal[0]);
        fs::remove(callerDir() / "alpha.bin");
        callerStartsOn(terminal[1], {"rb", "-q"});
        ::close(terminal[1]);
        std::atomic<bool> done{false};
        std::thread lossy(LoseTheLastAnswer, line.get(), rb.get(), instead, std::cref(done));
        channel.notes.clear();
        connection = OpenStdio(ours.get(), ours.get(), {});
        ProgramTransfer transfer(*connection, {{FindProtocol("ymodem"), {}}});
        SendSummary summary = transfer.send(files, channel);
        done = true;
        lossy.join();
        callerStatus();
        connection.reset();
        EXPECT_EQ(summary.sent, 1u);
        EXPECT_EQ(ReadFile(callerDir() / "alpha.bin"), a);
        EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                            "the caller's answer to the end of the YMODEM batch never came: "
                            "taken as given, every file having been acknowledged"),
                  channel.notes.end());
    }
}

// rb asks for each header with "C" and at once flushes its input: on the caller's pty a header
// that came back before the flush is lost, and rb asks again ten seconds later. Here his
// terminal throws away what comes within 20 ms of each "C", as an rb slow to flush would: the
// headers still reach him, the batch's two files and its end, and rb ends well.
TEST_F(ProtocolChoiceTest, AHeaderIsAnsweredAfterTheFlushThatFollowsRbsRequest) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    std::string a = Dense(3000, 5), b = Binary(700, 2);
    std::vector<OutgoingFile> files = {outgoing("alpha.bin", a), outgoing("b.bin", b)};
    int terminal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminal), 0);
    Descriptor line(fds[1]), rb(terminal[0]);
    fds[1] = -1;
    callerStartsOn(terminal[1], {"rb", "-q"});
    ::close(terminal[1]);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::thread flushing([&] {
        Clock::time_point flushedUntil{};
        std::size_t thrownAway = 0;
        while (!done) {
            pollfd p[2] = {{line.get(), POLLIN, 0}, {rb.get(), POLLIN, 0}};
            if (::poll(p, 2, 5) <= 0)
                continue;
            char buffer[4096];
            if (p[0].revents & POLLIN) {
                ssize_t n = ::read(line.get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (Clock::now() < flushedUntil)
                    thrownAway += static_cast<std::size_t>(n);
                else
                    Pass(rb.get(), {buffer, static_cast<std::size_t>(n)});
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(rb.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                Pass(line.get(), {buffer, static_cast<std::size_t>(n)});
                if (buffer[n - 1] == 'C')
                    flushedUntil = Clock::now() + std::chrono::milliseconds(20);
            }
        }
        EXPECT_EQ(thrownAway, 0u) << "a header came before rb's flush";
    });
    connection = OpenStdio(fds[0], fds[0], {});
    ProgramTransfer transfer(*connection, {{FindProtocol("ymodem"), {}}});
    SendSummary summary = transfer.send(files, channel);
    int status = callerStatus();
    done = true;
    flushing.join();
    EXPECT_EQ(summary.sent, 2u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << callerSaid();
    EXPECT_EQ(ReadFile(callerDir() / "alpha.bin"), a);
    EXPECT_EQ(ReadFile(callerDir() / "b.bin"), b);
}

// Enter takes the first protocol offered.
TEST_F(ProtocolChoiceTest, EnterTakesTheFirstProtocolOffered) {
    std::string request = "ALLFILES.TXT\r\n";
    callerFile("FileReq.001", request);
    channel.keys = "\r";
    startCaller({"sz", "-q", "--", "FileReq.001"});
    connection = OpenStdio(fds[0], fds[0], {});
    ReceiveResult result = BothProtocols(*connection).receive(uploadDir(), 1000, channel);
    callerStatus();
    ASSERT_EQ(result.outcome, ReceiveResult::Received) << result.why;
    EXPECT_EQ(ReadFile(result.file), request);
    EXPECT_NE(channel.shown.find("[Z] ZMODEM\n\nZMODEM upload:"), std::string::npos)
        << channel.shown;
    EXPECT_NE(
        std::find(channel.notes.begin(), channel.notes.end(), "protocol ZMODEM (the default)"),
        channel.notes.end());
}

// A YMODEM upload from the caller's sb: one file under the cap is taken under its name, one
// over it is refused and nothing of it stays.
struct YmodemUpload {
    const char* title;
    std::string bytes;
    ReceiveResult::Outcome outcome;
    const char* why;
    FILEREQ_PRINTS_AS_TITLE(YmodemUpload)
};
using AYmodemUpload = ProgramTransferCases<YmodemUpload>;

TEST_P(AYmodemUpload, IsTakenWithinTheCapAndRefusedOverIt) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    const YmodemUpload& c = GetParam();
    callerFile("REQUEST.TXT", c.bytes);
    startCaller({"sb", "-q", "--", "REQUEST.TXT"});
    connection = OpenStdio(fds[0], fds[0], {});
    ProgramTransfer ymodem(*connection, {{FindProtocol("ymodem"), {}}});
    ReceiveResult result = ymodem.receive(uploadDir(), 1000, channel);
    std::optional<int> callerEnded = callerEndsWithin(std::chrono::seconds(20));
    EXPECT_TRUE(callerEnded.has_value()) << "the caller's sb was left waiting";
    EXPECT_EQ(result.outcome, c.outcome) << result.why << " " << result.detail;
    EXPECT_EQ(result.why, c.why);
    if (c.outcome == ReceiveResult::Received) {
        EXPECT_EQ(result.file.filename(), "REQUEST.TXT");
        EXPECT_EQ(ReadFile(result.file), c.bytes);
        EXPECT_EQ(result.size, c.bytes.size());
    } else {
        EXPECT_TRUE(fs::is_empty(uploadDir()));
    }
    EXPECT_NE(channel.shown.find("YMODEM upload: send one file (at most 1000 bytes) with "
                                 "your terminal program's YMODEM upload.\n"),
              std::string::npos)
        << channel.shown;
}

INSTANTIATE_TEST_SUITE_P(
    , AYmodemUpload,
    ::testing::Values(YmodemUpload{"under the cap", Dense(999, 5), ReceiveResult::Received, ""},
                      YmodemUpload{"over the cap", std::string(50000, 'x'), ReceiveResult::TooLarge,
                                   "larger than 1000 bytes"}),
    testhost::ByTitle());

}  // namespace
}  // namespace doorhost::testing
