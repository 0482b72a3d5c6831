// The line as the program ends: what the caller's program still sends is protocol until his
// line is quiet, and the program's last bytes reach him whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "host/testing/doorhost_call.h"
#include "host/testing/driven_clock.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using ProgramEndTest = ProgramTransferTest;

// The caller's program sends its last protocol bytes as ours ends: they are no keys, and
// the caller's next key still arrives.
TEST_F(ProgramEndTest, TheProtocolsLastBytesAreNotTakenForKeys) {
    ProgramTransfer::Programs done{"true", "true"};
    ASSERT_EQ(::write(fds[1], "OO", 2), 2);
    SendSummary summary = transfer(done).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.sent, 1u);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the protocol's bytes were left for the session";

    ASSERT_EQ(::write(fds[1], "D", 1), 1);
    char key = 0;
    EXPECT_EQ(::read(fds[0], &key, 1), 1);
    EXPECT_EQ(key, 'D');
}

// The quiet wait after the program, on the driven clock: what the caller sends as it ends is
// protocol until his line has been quiet for half a second (no round trip was seen), three
// seconds at most; ZMODEM's closing "OO" ends it once his program has had the protocol's least
// quiet to end (it flushes its input as it ends, and would swallow what came meanwhile).
struct AfterTheProgram {
    const char* title;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> sent;
    std::chrono::milliseconds ends;
    FILEREQ_PRINTS_AS_TITLE(AfterTheProgram)
};
using TheLineAfterTheProgram = ProgramTransferCases<AfterTheProgram>;

TEST_P(TheLineAfterTheProgram, IsTakenUntilItIsQuiet) {
    const AfterTheProgram& c = GetParam();
    DrivenClock clock(DrivenClock::Programs::Hold);
    for (const auto& [when, bytes] : c.sent)
        clock.after(when, [this, typed = bytes] {
            EXPECT_EQ(::write(fds[1], typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
        });
    std::string done = senderThat([](const std::vector<std::string>&) { return 0; });
    SendSummary summary = transfer({done, "rz"}).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_EQ(clock.waited(), c.ends);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the protocol's bytes were left for the session";
}

std::vector<AfterTheProgram> AfterTheProgramCases() {
    using std::chrono::milliseconds;
    std::vector<std::pair<milliseconds, std::string>> endless;
    for (int i = 1; i <= 20; ++i) endless.emplace_back(milliseconds(400 * i), "x");
    return {
        {"a quiet line", {}, milliseconds(500)},
        {"each byte starts the wait again",
         {{milliseconds(300), "x"}, {milliseconds(700), "y"}},
         milliseconds(1200)},
        {"a line that is never quiet", endless, milliseconds(3000)},
        {"ZMODEM's last bytes", {{milliseconds(200), "OO"}}, milliseconds(300)},
    };
}

INSTANTIATE_TEST_SUITE_P(, TheLineAfterTheProgram, ::testing::ValuesIn(AfterTheProgramCases()),
                         testhost::ByTitle());

// A BBS that runs the door on a pty: it reads the pty's other side and passes the bytes to its
// caller (here his rz on a socket pair), as long as the door's node runs.
class PtyBbs {
  public:
    PtyBbs() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pty");
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller_) != 0)
            throw std::runtime_error("no socket pair");
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~PtyBbs() {
        stop();
        for (int fd : {master_, slave_, caller_[0], caller_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    PtyBbs(const PtyBbs&) = delete;
    PtyBbs& operator=(const PtyBbs&) = delete;

    int node() const { return slave_; }
    int callerLine() const { return caller_[1]; }
    void start() {
        relay_ = std::thread([this] {
            char buffer[4096];
            while (!stopping_) {
                pollfd p[2] = {{master_, POLLIN, 0}, {caller_[0], POLLIN, 0}};
                if (::poll(p, 2, 20) <= 0)
                    continue;
                if (p[0].revents & POLLIN) {
                    ssize_t n = ::read(master_, buffer, sizeof buffer);
                    if (n <= 0)
                        return;
                    fromNode_.append(buffer, static_cast<std::size_t>(n));
                    if (::write(caller_[0], buffer, static_cast<std::size_t>(n)) != n)
                        return;
                }
                if (p[1].revents & POLLIN) {
                    ssize_t n = ::read(caller_[0], buffer, sizeof buffer);
                    if (n <= 0 || ::write(master_, buffer, static_cast<std::size_t>(n)) != n)
                        return;
                }
            }
        });
    }
    // What the node sent through the pty.
    const std::string& stop() {
        stopping_ = true;
        if (relay_.joinable())
            relay_.join();
        return fromNode_;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    int caller_[2] = {-1, -1};
    std::thread relay_;
    std::atomic<bool> stopping_ = false;
    std::string fromNode_;
};

// lrzsz's sz drains and flushes its line as it ends, just after its closing "OO": on a pty
// the flush throws away what the BBS has not read yet, and the caller's program then waits
// for an "OO" that never comes. On its own socket pair the flush reaches nothing of his.
// Twenty downloads of a few sizes, as the loss comes and goes.
using ADownloadOnAPty = ProgramTransferCases<int>;

TEST_P(ADownloadOnAPty, EndsWithTheClosingOO) {
    const int i = GetParam();
    PtyBbs bbs;
    connection = OpenStdio(bbs.node(), bbs.node(), {});
    ::close(fds[1]);
    fds[1] = ::dup(bbs.callerLine());
    std::vector<OutgoingFile> files = {outgoing("a.bin", Binary(2000 + 37 * i, 9))};
    startCaller({"rz", "-q"});
    bbs.start();
    SendSummary summary = transfer().send(files, channel);
    EXPECT_EQ(summary.sent, 1u);
    // A caller whose "OO" was lost would wait half a minute for it: not here.
    ::kill(caller, SIGKILL);
    callerStatus();
    std::string sent = bbs.stop();
    connection.reset();
    EXPECT_TRUE(sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "OO") == 0)
        << "the last bytes of one that lost them: "
        << ::testing::PrintToString(sent.substr(sent.size() > 40 ? sent.size() - 40 : 0));
}

INSTANTIATE_TEST_SUITE_P(, ADownloadOnAPty, ::testing::Range(0, 20));

}  // namespace
}  // namespace doorhost::testing
