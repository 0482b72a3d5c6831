// Programs that fail, end midway or are stopped: the caller's program is cancelled while he
// is there to be told, and the outcome is never taken for success.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "host/base/write_all.h"
#include "host/node/signals.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/driven_clock.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using ProgramFailureTest = ProgramTransferTest;

// The program's blank lines are no words of its: the log gets its last line that says
// something, and nothing for a program that said nothing.
struct LastWords {
    const char* title;
    std::string said;
    std::optional<std::string> logged;
    FILEREQ_PRINTS_AS_TITLE(LastWords)
};
using TheProgramsLastWords = ProgramTransferCases<LastWords>;

TEST_P(TheProgramsLastWords, AreLoggedOnlyWhenTheySaySomething) {
    const auto& [title, said, logged] = GetParam();
    std::string sender = senderThat(
        [words = said](const std::vector<std::string>&) { return WriteAll(2, words) ? 0 : 1; });
    transfer({sender, "rz"}).send({outgoing("a.txt", "a")}, channel);
    std::vector<std::string> words;
    for (const std::string& note : channel.notes)
        if (note.rfind(sender + ":", 0) == 0)
            words.push_back(note);
    EXPECT_EQ(words, logged ? std::vector<std::string>{sender + ": " + *logged}
                            : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    , TheProgramsLastWords,
    ::testing::Values(LastWords{"blank lines", "\r\n\n  \r\n", std::nullopt},
                      LastWords{"blank lines after words",
                                "sz: first\n  cannot open x: Permission denied \r\n\r\n\t\n",
                                "cannot open x: Permission denied"},
                      LastWords{"no line end", "no line end", "no line end"}),
    testhost::ByTitle());

// Only a program that never ran is "cannot run": lrzsz exits 127 itself (rz -R refusing a
// name), and that caller is left in the protocol like any other.
struct Exits127 {
    const char* title;
    bool missing;
    FILEREQ_PRINTS_AS_TITLE(Exits127)
};
using AProgramThatExits127 = ProgramTransferCases<Exits127>;

TEST_P(AProgramThatExits127, CannotRunOnlyWhenItNeverRan) {
    const bool missing = GetParam().missing;
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    std::string program = missing ? "no-such-program"
                                  : senderThat([](const std::vector<std::string>&) { return 127; });
    ProgramTransfer::Programs programs{program, program};
    ReceiveResult result = transfer(programs).receive(uploadDir(), 1000, channel);
    EXPECT_EQ(result.outcome, ReceiveResult::Failed);
    EXPECT_EQ(result.why, "the ZMODEM transfer did not complete");
    EXPECT_EQ(result.detail, missing ? "cannot run no-such-program: No such file or directory"
                                     : program + " exit status 127");
    EXPECT_TRUE(fs::is_empty(uploadDir()));
    std::string line = ReadWaiting(fds[1]);
    // A program that never ran has nothing to cancel.
    EXPECT_EQ(line, missing ? "" : cancel) << ::testing::PrintToString(line);

    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
}

INSTANTIATE_TEST_SUITE_P(, AProgramThatExits127,
                         ::testing::Values(Exits127{"missing", true}, Exits127{"exits 127", false}),
                         testhost::ByTitle());

// A program that ends midway, or that doorhost stops, leaves the caller's program in the
// protocol: it is cancelled as lrzsz cancels, not left to time out a minute later. The
// caller's time runs out on the driven clock, once his rz is receiving.
struct EndsMidway {
    const char* title;
    int (*then)();  // after Midway; null: an upload with the real rz
    std::optional<std::chrono::seconds> timeLeft;
    FILEREQ_PRINTS_AS_TITLE(EndsMidway)
};
using AProgramThatEndsMidway = ProgramTransferCases<EndsMidway>;

TEST_P(AProgramThatEndsMidway, CancelsTheCallersProgram) {
    const EndsMidway& c = GetParam();
    std::string bytes = Binary(100000, 4);
    std::optional<DrivenClock> clock;
    std::optional<ProgramTransfer::Clock::time_point> deadline;
    if (c.timeLeft) {
        clock.emplace(DrivenClock::Programs::Hold);
        clock->holdWhile([this] { return !fs::exists(callerDir() / "big.bin"); });
        deadline = Now() + *c.timeLeft;
    }
    if (c.then == nullptr) {
        callerFile("big.bin", bytes);
        startCaller({"sz", "--", "big.bin"});
        ReceiveResult result = transfer({}, deadline).receive(uploadDir(), 64 * 1024, channel);
        EXPECT_EQ(result.outcome, ReceiveResult::TooLarge);
    } else {
        std::vector<OutgoingFile> files = {outgoing("big.bin", bytes)};
        startCaller({"rz"});
        ProgramTransfer::Programs programs{senderThat(Midway(c.then)), "rz"};
        SendSummary summary = transfer(programs, deadline).send(files, channel);
        EXPECT_EQ(summary.failed, 1u);
    }
    // Left alone, lrzsz gives up after a minute.
    std::optional<int> status = callerEndsWithin(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the caller's program still waits";
    EXPECT_TRUE(SaysCancelled(callerSaid())) << callerSaid();
}

INSTANTIATE_TEST_SUITE_P(
    , AProgramThatEndsMidway,
    ::testing::Values(EndsMidway{"an upload over the cap", nullptr, std::nullopt},
                      EndsMidway{"sz exits midway", Exits3, std::nullopt},
                      EndsMidway{"sz dies of a signal midway", DiesOfSigkill, std::nullopt},
                      EndsMidway{"the caller's time is up", SleepsAMinute,
                                 std::chrono::seconds(1)}),
    testhost::ByTitle());

// The session's keepAlive() ends the node there and then when the caller's time is up or he
// hung up: what the transfer logs after it never reaches the log.
struct SessionEnded {};
class EndingChannel : public FakeChannel {
  public:
    void keepAlive() override { throw SessionEnded{}; }
};

TEST_F(ProgramFailureTest, TheOutcomeIsLoggedBeforeTheSessionCanEnd) {
    std::string sleeper =
        senderThat([](const std::vector<std::string>&) { return SleepsAMinute(); });
    ProgramTransfer::Programs programs{sleeper, sleeper};
    auto timeIsUp = ProgramTransfer::Clock::now();
    // A batch's outcome is the caller's to record before the session may end.
    EndingChannel sending;
    transfer(programs, timeIsUp).send({outgoing("a.txt", "a")}, sending);
    ASSERT_EQ(sending.notes.size(), 3u) << ::testing::PrintToString(sending.notes);
    EXPECT_EQ(sending.notes[0], "batch download starts: 1 file, 1 byte by ZMODEM");
    EXPECT_EQ(sending.notes[1].rfind("not sent " + (hostDir() / "a.txt").string() + ": ", 0), 0u)
        << sending.notes[1];
    EXPECT_NE(sending.notes[1].find("stopped: the caller's time is up"), std::string::npos)
        << sending.notes[1];
    EXPECT_EQ(sending.notes[2],
              "batch download (stopped: the caller's time is up): 0 sent (0 "
              "bytes) by ZMODEM, 1 failed");
    // At debug level, the program's command line: no -e on a line that carries every byte.
    ASSERT_EQ(sending.debugNotes.size(), 1u);
    EXPECT_EQ(sending.debugNotes[0].rfind("runs " + sleeper + " -q -r -- ", 0), 0u)
        << sending.debugNotes[0];

    EndingChannel receiving;
    EXPECT_THROW(transfer(programs, timeIsUp).receive(uploadDir(), 1000, receiving), SessionEnded);
    ASSERT_EQ(receiving.notes.size(), 1u) << ::testing::PrintToString(receiving.notes);
    EXPECT_EQ(receiving.notes[0].rfind("upload stopped: ", 0), 0u) << receiving.notes[0];
    EXPECT_NE(receiving.notes[0].find("stopped: the caller's time is up"), std::string::npos)
        << receiving.notes[0];
}

// The node's own signal handling for the scope, as doorhost has it.
class NodeSignals {
  public:
    NodeSignals() {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            ::sigaction(Signals[i], nullptr, &saved_[i]);
        InstallSignalHandlers();
    }
    ~NodeSignals() {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            ::sigaction(Signals[i], &saved_[i], nullptr);
        ClearPendingSignal();
    }
    NodeSignals(const NodeSignals&) = delete;
    NodeSignals& operator=(const NodeSignals&) = delete;

  private:
    static constexpr int Signals[] = {SIGHUP,  SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGCHLD,
                                      SIGSEGV, SIGBUS,  SIGFPE, SIGILL,  SIGABRT};
    struct sigaction saved_[std::size(Signals)]{};
};

// A session stopped mid-transfer cancels the caller's program; after a hang-up nobody is
// there to be told.
struct NodeSignal {
    const char* title;
    int signal;
    bool cancelled;
    FILEREQ_PRINTS_AS_TITLE(NodeSignal)
};
using ASessionStoppedMidTransfer = ProgramTransferCases<NodeSignal>;

TEST_P(ASessionStoppedMidTransfer, CancelsOnlyACallerWhoIsStillThere) {
    const auto& [title, signal, cancelled] = GetParam();
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    NodeSignals node;
    // The node gets the signal while the program runs.
    ProgramTransfer::Programs programs{
        senderThat([signo = signal](const std::vector<std::string>&) {
            if (!WriteAll(1, "rz\r"))
                return 1;
            ::kill(::getppid(), signo);
            return SleepsAMinute();
        }),
        "rz"};
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.failed, 1u);
    std::string line = ReadWaiting(fds[1]);
    EXPECT_EQ(line.rfind("rz\r", 0), 0u) << ::testing::PrintToString(line);
    EXPECT_EQ(line.find(cancel) != std::string::npos, cancelled) << ::testing::PrintToString(line);
}

INSTANTIATE_TEST_SUITE_P(, ASessionStoppedMidTransfer,
                         ::testing::Values(NodeSignal{"SIGTERM", SIGTERM, true},
                                           NodeSignal{"SIGHUP", SIGHUP, false}),
                         testhost::ByTitle());

// A BBS that ignores SIGCHLD hands that on; the kernel then reaps the program and its status
// is lost. A lost status is never taken for a transfer that went well.
TEST_F(ProgramFailureTest, ALostExitStatusIsNoSuccess) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    ProgramTransfer::Programs failing{"false", "false"};
    SendSummary summary = transfer(failing).send({outgoing("a.txt", "a")}, channel);
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
}

}  // namespace
}  // namespace doorhost::testing
