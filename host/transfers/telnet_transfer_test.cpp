// The caller on a telnet socket: his client between his lrzsz and the socket, the host's relay
// between the socket and its own lrzsz.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/testing/doorhost_call.h"
#include "host/testing/telnet_caller.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Binary() with, every so often, what a telnet line would take away or take for a command:
// 0xFF alone and doubled, CR LF, CR NUL, a bare CR, IAC DO, IAC SB ... IAC SE.
std::string Telnetty(std::size_t size, unsigned seed) {
    using namespace std::string_literals;
    const std::string runs[] = {
        "\xFF"s,         "\xFF\xFF"s, "\r\n"s,         "\r\0"s,
        "\r"s,           "\r\r\0\n"s, "\xFF\xFD\x06"s, "\xFF\xFA\x1F\x00\x50\xFF\xF0"s,
        "\r\xFF\xFF\0"s, "\xFF\xF1"s};
    std::string bytes = Binary(size, seed);
    for (std::size_t at = 0, i = 0; at + 16 < bytes.size(); at += 97, ++i) {
        const std::string& run = runs[i % std::size(runs)];
        bytes.replace(at, run.size(), run);
    }
    return bytes;
}

class TelnetTransferTest : public ProgramTransferTest {
  protected:
    void TearDown() override {
        ProgramTransferTest::TearDown();
        if (terminal >= 0)
            ::close(terminal);
        terminal = -1;
        client.reset();
    }
    void connect(TelnetCaller::Options options) {
        client = std::make_unique<TelnetCaller>(fds[1], std::move(options));
        fds[1] = client->takeTerminal();
        terminal = ::dup(fds[1]);
        connection = OpenSocket(fds[0], {});
    }
    // A key after the transfer reaches the session as a key.
    void expectKeysAgain() {
        ASSERT_EQ(::write(terminal, "x\r", 2), 2);
        std::string keys;
        for (int i = 0; i < 20 && keys.size() < 2; ++i)
            connection->read(keys, std::chrono::milliseconds(100));
        EXPECT_EQ(keys, "x\r");
    }

    std::unique_ptr<TelnetCaller> client;
    int terminal = -1;  // the caller's, kept while his programs come and go
};

// Both ways, with the client's BINARY and without (then CR NUL is the line's CR), while the
// client asks for options in the middle of the stream: every byte arrives, and each request
// is answered on the line, not handed to the program.
struct TelnetWay {
    const char* title;
    bool binary;
    bool upload;
    FILEREQ_PRINTS_AS_TITLE(TelnetWay)
};
class OverTelnet : public TelnetTransferTest, public ::testing::WithParamInterface<TelnetWay> {};

TEST_P(OverTelnet, EveryByteCrossesAndNegotiationIsAnswered) {
    using namespace std::string_literals;
    // DO TIMING-MARK, NOP, a new window size, WILL TERMINAL-TYPE.
    const std::string requests =
        "\xFF\xFD\x06\xFF\xF1\xFF\xFA\x1F\x00\x64\x00\x28\xFF\xF0\xFF\xFB\x18"s;
    const std::string answers =
        "\xFF\xFC\x06\xFF\xFE\x18"s;  // WONT TIMING-MARK, DONT TERMINAL-TYPE
    const auto& [title, binary, upload] = GetParam();
    std::string bytes = Telnetty(upload ? 150000 : 120000, binary ? 1 : 2);
    // An upload's bytes come from the caller; a download's acknowledgements do.
    connect({.binary = binary,
             .injectAfter = upload ? std::size_t{40000} : std::size_t{30},
             .inject = requests,
             .hangUpAfter = TelnetCaller::Never});
    if (upload) {
        callerFile("up.bin", bytes);
        startCaller({"sz", "-q", "--", "up.bin"});
        ReceiveResult result = transfer().receive(uploadDir(), 1 << 20, channel);
        EXPECT_EQ(WEXITSTATUS(callerStatus()), 0);
        ASSERT_EQ(result.outcome, ReceiveResult::Received) << result.why;
        EXPECT_TRUE(ReadFile(result.file) == bytes) << "the upload differs";
    } else {
        std::vector<OutgoingFile> files = {outgoing("down.bin", bytes)};
        startCaller({"rz", "-q"});
        SendSummary summary = transfer().send(files, channel);
        EXPECT_EQ(WEXITSTATUS(callerStatus()), 0);
        EXPECT_EQ(summary.sent, 1u);
        EXPECT_TRUE(ReadFile(callerDir() / "down.bin") == bytes) << "the download differs";
    }
    EXPECT_EQ(connection->size(), (ScreenSize{40, 100}));
    std::string commands = client->commands();
    EXPECT_EQ(commands.substr(commands.size() - answers.size()), answers)
        << ::testing::PrintToString(commands);
    expectKeysAgain();
}

INSTANTIATE_TEST_SUITE_P(, OverTelnet,
                         ::testing::Values(TelnetWay{"binary upload", true, true},
                                           TelnetWay{"binary download", true, false},
                                           TelnetWay{"not binary upload", false, true},
                                           TelnetWay{"not binary download", false, false}),
                         testhost::ByTitle());

// A caller who hangs up mid-transfer, or while the program waits for him: the program is
// stopped and the transfer fails, nothing kept.
TEST_F(TelnetTransferTest, AHangUpMidTransferStopsTheProgram) {
    TelnetCaller::Options hangsUp;
    hangsUp.hangUpAfter = 50000;
    connect(hangsUp);
    std::vector<OutgoingFile> files = {outgoing("big.bin", Binary(1 << 20, 5))};
    startCaller({"rz", "-q"});
    SendSummary summary = transfer().send(files, channel);
    callerStatus();
    EXPECT_TRUE(client->hungUp());
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
}

TEST_F(TelnetTransferTest, AHangUpWhileTheProgramWaitsStopsIt) {
    connect({});
    client.reset();  // the caller's client hangs up
    ProgramTransfer::Programs deaf{
        "sz", senderThat([](const std::vector<std::string>&) { return SleepsAMinute(); })};
    ReceiveResult result = transfer(deaf).receive(uploadDir(), 1000, channel);
    EXPECT_EQ(result.outcome, ReceiveResult::Aborted);
    EXPECT_EQ(result.why, "hang-up");
    EXPECT_TRUE(fs::is_empty(uploadDir()));
}

// A BBS hands its socket over open across exec: a program doorhost runs gets only the relay's
// socket pair, so a doorhost killed mid-transfer leaves nobody holding the caller's line.
TEST_F(TelnetTransferTest, TheProgramDoesNotInheritTheCallersSocket) {
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);
    connection = OpenSocket(fds[0], {});
    int held = fds[0];
    ProgramTransfer::Programs programs{senderThat([held](const std::vector<std::string>&) {
                                           if (::fcntl(0, F_GETFD) < 0)
                                               return 8;
                                           return ::fcntl(held, F_GETFD) >= 0 ? 9 : 0;
                                       }),
                                       "rz"};
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.sent, 1u) << ::testing::PrintToString(channel.notes);
}

// The cancel crosses the relay as the program's last output would.
TEST_F(TelnetTransferTest, AProgramThatEndsMidwayCancelsTheCallersProgram) {
    connect({});
    std::vector<OutgoingFile> files = {outgoing("big.bin", Binary(100000, 6))};
    startCaller({"rz"});
    ProgramTransfer::Programs programs{senderThat(Midway(Exits3)), "rz"};
    SendSummary summary = transfer(programs).send(files, channel);
    EXPECT_EQ(summary.failed, 1u);
    std::optional<int> status = callerEndsWithin(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the caller's program still waits";
    EXPECT_TRUE(SaysCancelled(callerSaid())) << callerSaid();
    expectKeysAgain();
}

}  // namespace
}  // namespace doorhost::testing
