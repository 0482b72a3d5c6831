/*
 * Gives each transfer test a socket pair, with the connection under test on fds[0] and a real
 * terminal program, run as a child process, on fds[1]. SetUp makes the pair and the directories, a
 * start method hands fds[1] to the child, and a wait method collects its status. The fields fds,
 * caller and connection record what is still held, so TearDown can clean up after a test that
 * stopped anywhere. Midway builds senders that begin like sz and then turn to something else.
 */
#include "host/transfers/program_transfer_test_support.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "host/base/write_all.h"
#include "host/testing/processes.h"

namespace doorhost::testing {

namespace fs = std::filesystem;

TemporaryDirectoryIs::TemporaryDirectoryIs(const fs::path& dir) {
    // Copied before setenv, which may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("TMPDIR"))
        old_ = old;
    fs::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
}

TemporaryDirectoryIs::~TemporaryDirectoryIs() {
    if (old_)
        ::setenv("TMPDIR", old_->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

void ProgramTransferTest::SetUp() {
    // The skip leaves SetUp with fds and caller still -1, so TearDown finds nothing to close or
    // kill.
    if (!Installed("sz") || !Installed("rz"))
        GTEST_SKIP() << "lrzsz is not installed";
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fs::create_directories(callerDir());
    fs::create_directories(hostDir());
    fs::create_directories(uploadDir());
}

void ProgramTransferTest::TearDown() {
    // Goes first, while the descriptor it was opened on is still open.
    connection.reset();
    // A caller already waited for is -1, and kill(-1) would signal every process it may.
    if (caller > 0) {
        ::kill(caller, SIGKILL);
        ::waitpid(caller, nullptr, 0);
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

void ProgramTransferTest::startCaller(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = Argv(arguments);
    std::string dir = callerDir().string();
    std::string errors = (temp.path() / "caller.err").string();
    caller = StartCaller(argv, dir, errors, fds[1], fds[1]);
    ASSERT_GE(caller, 0);
    ::close(fds[1]);
    // With the parent's copy closed, the line ends when the child does; -1 keeps TearDown from
    // closing the number twice.
    fds[1] = -1;
}

void ProgramTransferTest::callerStartsOn(int terminal, const std::vector<std::string>& arguments) {
    if (fds[1] >= 0)
        ::close(fds[1]);
    // A duplicate, because startCaller closes fds[1] while `terminal` stays the test's to close.
    fds[1] = ::dup(terminal);
    startCaller(arguments);
}

int ProgramTransferTest::callerStatus() {
    int status = -1;
    ::waitpid(caller, &status, 0);
    caller = -1;
    return status;
}

std::optional<int> ProgramTransferTest::callerEndsWithin(std::chrono::seconds bound) {
    auto giveUp = std::chrono::steady_clock::now() + bound;
    int status = -1;
    // 0 means still running. After a time-out `caller` keeps its pid, so TearDown kills it.
    while (::waitpid(caller, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    caller = -1;
    return status;
}

std::string ProgramTransferTest::callerSaid() const {
    return ReadFile(temp.path() / "caller.err");
}

void ProgramTransferTest::callerFile(const std::string& leaf, const std::string& bytes) const {
    std::ofstream(callerDir() / leaf, std::ios::binary) << bytes;
}

ProgramTransfer ProgramTransferTest::transfer(
    ProgramTransfer::Programs programs,
    std::optional<ProgramTransfer::Clock::time_point> deadline) {
    if (connection == nullptr)
        connection = OpenStdio(fds[0], fds[0], {});
    return ProgramTransfer(*connection, {{FindProtocol("zmodem"), std::move(programs)}}, deadline,
                           standIns);
}

OutgoingFile ProgramTransferTest::outgoing(const std::string& leaf,
                                           const std::string& bytes) const {
    // The temporary stream closes at the semicolon, so the bytes are on file before
    // IdentifyOutgoing looks.
    std::ofstream(hostDir() / leaf, std::ios::binary) << bytes;
    std::string why;
    std::optional<OutgoingFile> f = IdentifyOutgoing(hostDir() / leaf, leaf, why);
    EXPECT_TRUE(f.has_value()) << why;
    return f.value_or(OutgoingFile{});
}

StandIns::Body Midway(std::function<int()> then) {
    return [then = std::move(then)](const std::vector<std::string>& arguments) {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return 126;
        pid_t sz = ::fork();
        if (sz == 0) {
            ::dup2(pipe[1], 1);
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::_exit(ExecInstead("sz", arguments));
        }
        ::close(pipe[1]);
        char buffer[3000];
        std::size_t left = sizeof buffer;
        // Reads of 1024 and 1024 leave 952 as the next limit, so at most 3000 bytes pass. Closing
        // the pipe then makes sz's next write fail, which lets the wait for it end.
        for (ssize_t n = 0; left > 0 && (n = ::read(pipe[0], buffer, left)) > 0;) {
            if (!WriteAll(1, {buffer, static_cast<std::size_t>(n)}))
                break;
            left -= static_cast<std::size_t>(n);
        }
        ::close(pipe[0]);
        ::waitpid(sz, nullptr, 0);
        return then();
    };
}

int Exits3() {
    return 3;
}

int DiesOfSigkill() {
    ::raise(SIGKILL);
    // Not reached: SIGKILL cannot be caught.
    return 0;
}

int SleepsAMinute() {
    ::sleep(60);
    return 0;
}

bool SaysCancelled(const std::string& said) {
    return said.find("Got ZCAN") != std::string::npos ||
           said.find("Sender Canceled") != std::string::npos;
}

}  // namespace doorhost::testing
