// A caller who keeps the line open but takes nothing is a hang-up after the connection's
// write time-out; one who still takes a little, however slowly, is not. On the driven clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/base/descriptor.h"
#include "host/base/write_all.h"
#include "host/testing/driven_clock.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

using namespace std::chrono_literals;

// A caller who keeps the line open but reads nothing (his rz stopped, a TCP zero window)
// blocks the program for good: after the connection's write time-out (on the driven clock) he
// is taken for hung up, on his own descriptors and through the relay alike, and the session
// then finds him gone.
struct CallersLine {
    const char* title;
    bool telnet;
    FILEREQ_PRINTS_AS_TITLE(CallersLine)
};
using ACallerWhoStopsReading = ProgramTransferCases<CallersLine>;

TEST_P(ACallerWhoStopsReading, IsAHangUp) {
    DrivenClock clock;
    if (GetParam().telnet)
        connection = OpenSocket(fds[0], {});  // nobody answers the greeting either
    else
        connection = OpenStdio(fds[0], fds[0], {});
    connection->setWriteTimeout(300ms);
    // Should the stall go unnoticed, the caller hangs up at last and the test fails.
    std::atomic<bool> guardFired = false;
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!done.wait_for(lock, 20s, [&] { return finished; })) {
            guardFired = true;
            ::shutdown(fds[1], SHUT_RDWR);
        }
    });
    ProgramTransfer::Programs programs{senderThat([](const std::vector<std::string>&) {
                                           std::string zeros(4096, '\0');
                                           while (WriteAll(1, zeros)) {
                                           }
                                           return 1;
                                       }),
                                       "rz"};
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    {
        std::lock_guard lock(m);
        finished = true;
    }
    done.notify_one();
    guard.join();

    EXPECT_FALSE(guardFired) << "the stalled caller was not noticed";
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_FALSE(channel.notes.empty());
    EXPECT_NE(channel.notes.back().find("stopped: hang-up"), std::string::npos)
        << channel.notes.back();
    std::string keys;
    try {
        connection->read(keys, 0ms);
        ADD_FAILURE() << "the connection still reads";
    } catch (const ConnectionLost& e) {
        EXPECT_STREQ(e.what(), "the caller took no output for 300 ms");
    }
}

INSTANTIATE_TEST_SUITE_P(, ACallerWhoStopsReading,
                         ::testing::Values(CallersLine{"direct", false},
                                           CallersLine{"relayed", true}),
                         testhost::ByTitle());

using StalledCallerTest = ProgramTransferTest;

// A slow line that still drains keeps its buffer full, so it is seldom seen writable: the
// program's writes show that the caller takes them. On the driven clock the caller takes 512
// bytes every 90 ms, too slowly for his buffer ever to empty within the write time-out (then
// only a write tells), and the sender ends once he has taken all.
TEST_F(StalledCallerTest, ASlowCallerWhoStillReadsIsNoStalledOne) {
    int small = 4096;
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::size_t sent = 60 * 512;
    int heard[2];
    ASSERT_EQ(::pipe2(heard, O_CLOEXEC), 0);
    Descriptor heardRead(heard[0]), heardWrite(heard[1]);
    ASSERT_EQ(::fcntl(heard[0], F_SETFD, 0), 0);  // the sender's, to wait on
    DrivenClock clock;
    connection = OpenStdio(fds[0], fds[0], {});
    connection->setWriteTimeout(1s);
    std::size_t taken = 0;
    std::function<void()> takesALittle = [&] {
        char buffer[512];
        ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            taken += static_cast<std::size_t>(n);
        if (taken >= sent)
            heardWrite.reset();
        else
            clock.after(90ms, takesALittle);
    };
    clock.after(90ms, takesALittle);
    // 30 KB in the small writes of a ZMODEM sender.
    ProgramTransfer::Programs programs{senderThat([&](const std::vector<std::string>&) {
                                           std::string block(512, '\0');
                                           for (int i = 0; i < 60; ++i)
                                               if (!WriteAll(1, block))
                                                   return 1;
                                           char end = 0;
                                           return ::read(heard[0], &end, 1) == 0 ? 0 : 1;
                                       }),
                                       "rz"};
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.failed, 0u);
    for (const std::string& note : channel.notes)
        EXPECT_EQ(note.find("hang-up"), std::string::npos) << note;
}

}  // namespace
}  // namespace doorhost::testing
