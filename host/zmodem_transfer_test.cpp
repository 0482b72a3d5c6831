#include "host/zmodem_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/fake_channel.h"
#include "host/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

bool Installed(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes of every value, so that the escaping of control characters is exercised.
std::string Binary(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// The caller's end of the connection: a socket pair, with the caller's terminal program
// (lrzsz too) on one end and the transfer on the other.
class ZmodemTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Installed("sz") || !Installed("rz"))
            GTEST_SKIP() << "lrzsz is not installed";
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fs::create_directories(callerDir());
        fs::create_directories(hostDir());
        fs::create_directories(uploadDir());
    }
    void TearDown() override {
        if (caller > 0) {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    fs::path callerDir() { return temp.path() / "caller"; }
    fs::path hostDir() { return temp.path() / "host"; }
    fs::path uploadDir() { return temp.path() / "upload"; }

    // Runs the caller's program in its directory on its end of the connection.
    void startCaller(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string dir = callerDir().string();
        caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            ::dup2(fds[1], 0);
            ::dup2(fds[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fds[1] = -1;
    }
    int callerStatus() {
        int status = -1;
        ::waitpid(caller, &status, 0);
        caller = -1;
        return status;
    }
    ZmodemTransfer transfer(ZmodemTransfer::Programs programs = {}) {
        return ZmodemTransfer(fds[0], fds[0], std::move(programs));
    }
    OutgoingFile outgoing(const std::string& leaf, const std::string& bytes) {
        std::ofstream(hostDir() / leaf, std::ios::binary) << bytes;
        std::string why;
        std::optional<OutgoingFile> f = IdentifyOutgoing(hostDir() / leaf, leaf, why);
        EXPECT_TRUE(f.has_value()) << why;
        return f.value_or(OutgoingFile{});
    }
    void callerFile(const std::string& leaf, const std::string& bytes) {
        std::ofstream(callerDir() / leaf, std::ios::binary) << bytes;
    }

    TempDir temp;
    FakeChannel channel;
    int fds[2] = {-1, -1};
    pid_t caller = -1;
};

TEST_F(ZmodemTransferTest, SendsTheCheckedFilesByteForByte) {
    std::string a = Binary(70000, 1), b = Binary(513, 2);
    std::vector<OutgoingFile> files = {outgoing("alpha.bin", a), outgoing("beta.txt", b),
                                       outgoing("swapped.txt", "old")};
    // Swapped for another file after it was listed: not sent, the others are.
    std::ofstream(hostDir() / "new.txt") << "new";
    fs::rename(hostDir() / "new.txt", hostDir() / "swapped.txt");

    startCaller({"rz", "-q"});
    SendSummary summary = transfer().send(files, channel);
    int status = callerStatus();

    EXPECT_EQ(summary.sent, 2u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.bytes, a.size() + b.size());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Contents(callerDir() / "alpha.bin"), a);
    EXPECT_EQ(Contents(callerDir() / "beta.txt"), b);
    EXPECT_FALSE(fs::exists(callerDir() / "swapped.txt"));
    EXPECT_NE(channel.shown.find("swapped.txt  not sent: changed since it was listed"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(channel.shown.find("2 files, 70,513 bytes in"), std::string::npos) << channel.shown;
}

TEST_F(ZmodemTransferTest, ReceivesOneFileAndHandsItBack) {
    std::string request = "ALLFILES.TXT\r\n[utils]\r\nPK*.ZIP\r\n";
    callerFile("FileReq.001", request);
    startCaller({"sz", "-q", "--", "FileReq.001"});
    ReceiveResult result = transfer().receive(uploadDir(), 64 * 1024, channel);
    callerStatus();

    ASSERT_EQ(result.outcome, ReceiveResult::Received) << result.why;
    EXPECT_EQ(result.file.filename(), "FileReq.001");
    EXPECT_EQ(result.file.parent_path().parent_path(), uploadDir());
    EXPECT_EQ(result.size, request.size());
    EXPECT_EQ(Contents(result.file), request);
}

// The caller's program sends its last protocol bytes as ours ends: they are no keys, and
// the caller's next key still arrives.
TEST_F(ZmodemTransferTest, TheProtocolsLastBytesAreNotTakenForKeys) {
    ZmodemTransfer::Programs done{"true", "true"};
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

// What the caller sends that is not exactly one file within the cap: nothing is kept.
TEST_F(ZmodemTransferTest, RefusesAnythingButOneFileWithinTheCap) {
    struct Case {
        const char* what;
        std::vector<std::string> caller;
        std::uint64_t cap;
        std::optional<ReceiveResult::Outcome> outcome;  // none: anything but Received
        const char* why;
    };
    const std::vector<Case> cases = {
        {"over the cap",
         {"sz", "-q", "--", "big.txt"},
         1000,
         ReceiveResult::TooLarge,
         "larger than 1000 bytes"},
        {"one byte over",
         {"sz", "-q", "--", "edge.txt"},
         1000,
         ReceiveResult::TooLarge,
         "larger than 1000 bytes"},
        {"two files",
         {"sz", "-q", "--", "a.txt", "b.txt"},
         1000,
         ReceiveResult::Refused,
         "One file is taken, 2 were sent."},
        {"none: the caller hangs up", {"sleep", "0.2"}, 1000, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fs::remove_all(uploadDir());
        fs::create_directories(uploadDir());
        callerFile("big.txt", std::string(50000, 'x'));
        callerFile("edge.txt", std::string(1001, 'x'));
        callerFile("a.txt", "a\n");
        callerFile("b.txt", "b\n");
        startCaller(c.caller);
        ReceiveResult result = transfer().receive(uploadDir(), c.cap, channel);
        if (c.outcome) {
            EXPECT_EQ(result.outcome, *c.outcome) << result.why;
        } else {
            EXPECT_NE(result.outcome, ReceiveResult::Received);
        }
        if (*c.why != '\0') {
            EXPECT_EQ(result.why, c.why);
        }
        EXPECT_TRUE(fs::is_empty(uploadDir()));
    }
}

TEST_F(ZmodemTransferTest, AProgramThatCannotRunFailsTheTransfer) {
    ZmodemTransfer::Programs missing{"no-such-sz", "no-such-rz"};
    ReceiveResult result = transfer(missing).receive(uploadDir(), 1000, channel);
    EXPECT_EQ(result.outcome, ReceiveResult::Failed);
    EXPECT_EQ(result.why, "the ZMODEM transfer did not complete (cannot run no-such-rz)");
    EXPECT_TRUE(fs::is_empty(uploadDir()));

    SendSummary summary = transfer(missing).send({outgoing("a.txt", "a")}, channel);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
}

// A BBS that ignores SIGCHLD hands that on; the kernel then reaps the program and its status
// is lost. A lost status is never taken for a transfer that went well.
TEST_F(ZmodemTransferTest, ALostExitStatusIsNoSuccess) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    ZmodemTransfer::Programs failing{"false", "false"};
    SendSummary summary = transfer(failing).send({outgoing("a.txt", "a")}, channel);
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(summary.sent, 0u);
    EXPECT_EQ(summary.failed, 1u);
}

// doorhost over stdio with the zmodem transfer: the caller uploads a request with his sz and
// receives what it asked for with his rz.
TEST_F(ZmodemTransferTest, ADoorhostCallerUploadsAndDownloadsByZmodem) {
    fs::path demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";
    fs::path system = temp.path() / "system";
    fs::create_directories(system);
    std::vector<std::string> command = {DOORHOST_BINARY,
                                        "--config",
                                        (demo / "doorhost.toml").string(),
                                        "--system-dir",
                                        system.string(),
                                        "--log-file",
                                        (temp.path() / "node.log").string(),
                                        "--summary-pause",
                                        "0",
                                        "--connection",
                                        "stdio",
                                        "--transfer",
                                        "zmodem",
                                        DOORHOST_IMAGE,
                                        "/A=C:\\LISTS\\ALLFILES.TXT",
                                        "/E=C:\\LISTS\\REQUEST.TXT"};
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string hostErrors = (temp.path() / "doorhost.err").string();
    int door[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, door), 0);
    pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::dup2(door[1], 0);
        ::dup2(door[1], 1);
        int log = ::open(hostErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(door[1]);
    // Each text is looked for after the one found before it.
    std::string output;
    std::size_t seen = 0;
    auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 200 && output.find(text, seen) == std::string::npos; ++i) {
            pollfd p{door[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                ssize_t n = ::read(door[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                output.append(buffer, static_cast<std::size_t>(n));
            }
        }
        std::size_t at = output.find(text, seen);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no \"" << text << "\" after: " << output.substr(seen)
                          << "\ndoorhost wrote to standard error: " << Contents(hostErrors)
                          << "\nits log: " << Contents(temp.path() / "node.log");
            return false;
        }
        seen = at + text.size();
        return true;
    };
    auto callerRuns = [&](std::vector<std::string> arguments) {
        // The caller's programs run on the caller's end of the connection.
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = ::dup(door[0]);
        startCaller(std::move(arguments));
        return callerStatus();
    };
    auto key = [&](const std::string& keys) {
        ASSERT_EQ(::write(door[0], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };

    callerFile("myreq.txt", "[DOCS]\r\nRULES.TXT\r\n[TEXTS]\r\n*.TXT\r\n");
    ASSERT_TRUE(waitFor("Select"));
    key("U");
    ASSERT_TRUE(waitFor("ZMODEM upload:"));
    int sent = callerRuns({"sz", "-q", "--", "myreq.txt"});
    EXPECT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0);
    ASSERT_TRUE(waitFor("Received FileReq.001"));
    key("\r");
    ASSERT_TRUE(waitFor("Select"));
    key("D");
    ASSERT_TRUE(waitFor("[Y/n] "));
    key("Y");
    ASSERT_TRUE(waitFor("ZMODEM download: 3 files, 368 bytes."));
    int received = callerRuns({"rz", "-q"});
    EXPECT_TRUE(WIFEXITED(received) && WEXITSTATUS(received) == 0);
    ASSERT_TRUE(waitFor("3 files, 368 bytes in "));
    for (const char* name : {"rules.txt", "haiku.txt", "sysop.txt"})
        EXPECT_TRUE(fs::exists(callerDir() / name)) << name;
    ASSERT_TRUE(waitFor("Select"));
    key("q");
    int status = -1;
    ::waitpid(host, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(door[0]);
}

}  // namespace
}  // namespace doorhost::testing
