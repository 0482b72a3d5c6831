// What the caller's line carries, for the programs: every byte, with control characters
// escaped where the BBS's line changes them, or no transfer at all on a line that cannot.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "host/base/write_all.h"
#include "host/testing/doorhost_call.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using ProgramLineTest = ProgramTransferTest;

// `program` run with the arguments given, its output copied to the line and appended to
// `record`, and the arguments as the first line of `record`.
StandIns::Body Recorded(std::string program, fs::path record) {
    return [program = std::move(program),
            record = std::move(record)](const std::vector<std::string>& arguments) {
        std::ofstream out(record, std::ios::binary);
        for (const std::string& a : arguments) out << a << ' ';
        out << '\n';
        int pipe[2];
        if (::pipe(pipe) != 0)
            return 126;
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[1], 1);
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::_exit(ExecInstead(program, arguments));
        }
        ::close(pipe[1]);
        char buffer[4096];
        for (ssize_t n = 0; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
            out.write(buffer, n);
            out.flush();
            if (!WriteAll(1, {buffer, static_cast<std::size_t>(n)}))
                break;
        }
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    };
}

// sz's ZSINIT (type 2) in a hex header, as lrzsz sends it, or a binary one with either CRC:
// what the zmodem2 library never answers.
bool HoldsZsinit(const std::string& line) {
    for (std::string_view header : {"*\x18"
                                    "B02",
                                    "*\x18"
                                    "A\x02",
                                    "*\x18"
                                    "C\x02",
                                    "*\x18"
                                    "A\x18"
                                    "B",
                                    "*\x18"
                                    "C\x18"
                                    "B"})
        if (line.find(header) != std::string::npos)
            return true;
    return false;
}

// -e where the BBS's line changes control characters: sz escapes them, asking the caller's
// receiver to do so too (ZSINIT), and rz asks the caller's sender (ZRINIT); elsewhere plain
// ZMODEM, which a caller whose program never answers ZSINIT needs. A file of CR NUL pairs and
// control characters arrives whole either way.
struct LineEscapes {
    const char* title;
    bool escape;
    FILEREQ_PRINTS_AS_TITLE(LineEscapes)
};
using EscapingControls = ProgramTransferCases<LineEscapes>;

TEST_P(EscapingControls, SzEscapesOnlyWhereTheLineNeedsIt) {
    using namespace std::string_literals;
    const bool escape = GetParam().escape;
    std::string bytes = Binary(5000, 7) + "\r\0\r\n\x18\x11\x13\x91\x93\xFF"s;
    fs::path sent = temp.path() / "sz.line";
    ProgramTransfer::Programs programs{standIns.add("sz-recorded", Recorded("sz", sent)), "rz"};
    connection = OpenStdio(fds[0], fds[0], {});
    ProgramTransfer transfer(*connection, {{FindProtocol("zmodem"), programs}}, {}, standIns,
                             ProgramLine{escape, ""});
    startCaller({"rz", "-q"});
    SendSummary summary = transfer.send({outgoing("dense.bin", bytes)}, channel);
    callerStatus();
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_EQ(ReadFile(callerDir() / "dense.bin"), bytes);
    std::string line = ReadFile(sent);
    EXPECT_TRUE(line.starts_with(std::string("sz-recorded ") + (escape ? "-e " : "") + "-q -r -- "))
        << line.substr(0, line.find('\n'));
    EXPECT_EQ(HoldsZsinit(line), escape);
}

TEST_P(EscapingControls, RzAsksForEscapesOnlyWhereTheLineNeedsIt) {
    const bool escape = GetParam().escape;
    fs::path received = temp.path() / "rz.line";
    ProgramTransfer::Programs programs{"sz", standIns.add("rz-recorded", Recorded("rz", received))};
    callerFile("FileReq.001", "ALLFILES.TXT\r\n");
    connection = OpenStdio(fds[0], fds[0], {});
    ProgramTransfer receiving(*connection, {{FindProtocol("zmodem"), programs}}, {}, standIns,
                              ProgramLine{escape, ""});
    startCaller({"sz", "-q", "--", "FileReq.001"});
    ReceiveResult result = receiving.receive(uploadDir(), 1000, channel);
    callerStatus();
    EXPECT_EQ(result.outcome, ReceiveResult::Received) << result.why;
    std::string line = ReadFile(received);
    EXPECT_EQ(line.substr(0, line.find('\n')),
              std::string("rz-recorded ") + (escape ? "-e " : "") + "-R -p ");
}

INSTANTIATE_TEST_SUITE_P(, EscapingControls,
                         ::testing::Values(LineEscapes{"plain", false},
                                           LineEscapes{"escaped", true}),
                         testhost::ByTitle());

// A line that changes the door's output (a translating BBS) would corrupt any file: nothing
// runs, the caller and the log get the one line given, and nothing counts as sent.
TEST_F(ProgramLineTest, ALineThatCannotCarryBinaryRunsNoProgram) {
    bool ran = false;
    std::string program = senderThat([&](const std::vector<std::string>&) {
        ran = true;
        return 0;
    });
    connection = OpenStdio(fds[0], fds[0], {});
    const std::string why = "No file can be sent or taken on this line: ask the sysop.";
    ProgramTransfer transfer(*connection, {{FindProtocol("zmodem"), {program, program}}}, {},
                             standIns, ProgramLine{true, why});
    SendSummary summary = transfer.send({outgoing("a.txt", "a"), outgoing("b.txt", "b")}, channel);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 2u);
    EXPECT_EQ(summary.bytes, 0u);
    for (const SentFile& file : summary.files) EXPECT_EQ(file.why, why);
    EXPECT_EQ(channel.shown, "\n" + why + "\n" + SummaryLine(summary, 0));
    EXPECT_EQ(channel.notes, std::vector<std::string>{"batch refused: " + why});
    ReceiveResult result = transfer.receive(uploadDir(), 1000, channel);
    EXPECT_EQ(result.outcome, ReceiveResult::Refused);
    EXPECT_EQ(result.why, why);
    EXPECT_TRUE(fs::is_empty(uploadDir()));
    EXPECT_FALSE(ran);
    EXPECT_EQ(ReadWaiting(fds[1]), "");
}

// A raw link both ways at the transfer: the caller's lrzsz on the socket itself, with no telnet
// client between; keys after it are as they came.
TEST_F(ProgramLineTest, ARawLinkCarriesEveryByteBothWays) {
    connection = OpenSocket(fds[0], {}, LineKind::Raw);
    int terminal = ::dup(fds[1]);
    std::string up = Dense(60000, 2);
    callerFile("up.bin", up);
    startCaller({"sz", "-q", "--", "up.bin"});
    ReceiveResult result = transfer().receive(uploadDir(), 1 << 20, channel);
    EXPECT_EQ(WEXITSTATUS(callerStatus()), 0) << callerSaid();
    ASSERT_EQ(result.outcome, ReceiveResult::Received) << result.why;
    EXPECT_TRUE(ReadFile(result.file) == up) << "the upload differs";

    std::vector<OutgoingFile> files = {outgoing("a.bin", std::string(50000, '\xFF')),
                                       outgoing("b.bin", Dense(200000, 3))};
    callerStartsOn(terminal, {"rz", "-q"});
    SendSummary summary = transfer().send(files, channel);
    EXPECT_EQ(WEXITSTATUS(callerStatus()), 0) << callerSaid();
    EXPECT_EQ(summary.sent, 2u);
    for (const char* name : {"a.bin", "b.bin"})
        EXPECT_TRUE(ReadFile(callerDir() / name) == ReadFile(hostDir() / name)) << name;

    using namespace std::string_literals;
    const std::string keys = "\xFF\xFD\x01\r\0x"s;
    ASSERT_EQ(::write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string read;
    for (int i = 0; i < 20 && read.size() < keys.size(); ++i)
        connection->read(read, std::chrono::milliseconds(100));
    EXPECT_EQ(read, keys);
    ::close(terminal);
}

}  // namespace
}  // namespace doorhost::testing
