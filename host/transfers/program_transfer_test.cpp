#include "host/transfers/program_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "host/base/descriptor.h"
#include "host/base/write_all.h"
#include "host/node/exit_removals.h"
#include "host/node/signals.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/driven_clock.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"
#include "host/testing/stand_ins.h"
#include "host/testing/telnet_caller.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// How the caller reaches doorhost: on its standard input and output, through his telnet client
// on a socket the BBS hands over, or on a raw link doorhost connects to (--connect).
enum class Line { Stdio, Telnet, RawConnect };

// TMPDIR for the scope: where the transfer makes its private directory.
class TemporaryDirectoryIs {
  public:
    explicit TemporaryDirectoryIs(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        fs::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TemporaryDirectoryIs() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> old_;
};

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
        connection.reset();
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
        std::vector<char*> argv = Argv(arguments);
        std::string dir = callerDir().string();
        std::string errors = (temp.path() / "caller.err").string();
        caller = StartCaller(argv, dir, errors, fds[1], fds[1]);
        ASSERT_GE(caller, 0);
        ::close(fds[1]);
        fds[1] = -1;
    }
    int callerStatus() {
        int status = -1;
        ::waitpid(caller, &status, 0);
        caller = -1;
        return status;
    }
    // nullopt: the caller's program still runs after `bound`.
    std::optional<int> callerEndsWithin(std::chrono::seconds bound) {
        auto giveUp = std::chrono::steady_clock::now() + bound;
        int status = -1;
        while (::waitpid(caller, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= giveUp)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        caller = -1;
        return status;
    }
    // What the caller's programs wrote to their standard error.
    std::string callerSaid() { return ReadFile(temp.path() / "caller.err"); }
    // ZMODEM alone, as doorhost's default.
    ProgramTransfer transfer(ProgramTransfer::Programs programs = {},
                             std::optional<ProgramTransfer::Clock::time_point> deadline = {}) {
        if (connection == nullptr)
            connection = OpenStdio(fds[0], fds[0], {});
        return ProgramTransfer(*connection, {{FindProtocol("zmodem"), std::move(programs)}},
                               deadline, standIns);
    }
    OutgoingFile outgoing(const std::string& leaf, const std::string& bytes) {
        std::ofstream(hostDir() / leaf, std::ios::binary) << bytes;
        std::string why;
        std::optional<OutgoingFile> f = IdentifyOutgoing(hostDir() / leaf, leaf, why);
        EXPECT_TRUE(f.has_value()) << why;
        return f.value_or(OutgoingFile{});
    }
    // A sender that runs `body` instead of a program.
    std::string senderThat(StandIns::Body body) { return standIns.add("sender", std::move(body)); }
    void callerFile(const std::string& leaf, const std::string& bytes) {
        std::ofstream(callerDir() / leaf, std::ios::binary) << bytes;
    }
    // The caller's program on `terminal`, his end of a doorhost's connection.
    void callerStartsOn(int terminal, std::vector<std::string> arguments) {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = ::dup(terminal);
        startCaller(std::move(arguments));
    }
    void callerUploadsAndDownloads(Line line, const Batch& batch);

    TempDir temp;
    FakeChannel channel;
    StandIns standIns;
    std::unique_ptr<Connection> connection;  // over fds[0]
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
    EXPECT_EQ(ReadFile(callerDir() / "alpha.bin"), a);
    EXPECT_EQ(ReadFile(callerDir() / "beta.txt"), b);
    EXPECT_FALSE(fs::exists(callerDir() / "swapped.txt"));
    EXPECT_NE(channel.shown.find("swapped.txt  not sent: changed since it was listed"),
              std::string::npos)
        << channel.shown;
    EXPECT_NE(channel.shown.find("2 files, 70,513 bytes in"), std::string::npos) << channel.shown;
}

// A listed file swapped for what an open would wait on, or never finish reading: refused with
// one line at once, the rest of the batch sent.
TEST_F(ZmodemTransferTest, AFileSwappedForAFifoOrASocketIsRefusedWithoutWaiting) {
    for (const char* what : {"fifo", "socket"}) {
        SCOPED_TRACE(what);
        TearDown();
        SetUp();
        channel = FakeChannel{};
        for (const fs::path& dir : {callerDir(), hostDir()}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        std::vector<OutgoingFile> files = {outgoing("swapped.txt", "listed"),
                                           outgoing("kept.txt", "kept")};
        fs::path special = hostDir() / "special";
        int listening = -1;
        if (*what == 'f') {
            ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
        } else {
            listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(special.string().size(), sizeof address.sun_path);
            special.string().copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        fs::rename(special, hostDir() / "swapped.txt");
        // Should an open wait on the FIFO, a writer comes at last and the test fails.
        std::atomic<bool> done = false;
        std::atomic<bool> unblocked = false;
        std::thread guard([&] {
            for (int i = 0; i < 1000 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done || *what != 'f')
                return;
            unblocked = true;
            int fd = ::open((hostDir() / "swapped.txt").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });

        startCaller({"rz", "-q"});
        SendSummary summary = transfer().send(files, channel);
        done = true;
        guard.join();
        callerStatus();
        if (listening >= 0)
            ::close(listening);

        EXPECT_FALSE(unblocked) << "the send waited on the FIFO";
        EXPECT_EQ(summary.sent, 1u);
        EXPECT_EQ(summary.failed, 1u);
        EXPECT_EQ(ReadFile(callerDir() / "kept.txt"), "kept");
        EXPECT_EQ(channel.shown.substr(0, channel.shown.find('\n') + 1),
                  "  swapped.txt  not sent: changed since it was listed\n");
    }
}

// A file is sent under the name the caller was shown: through a link, that of the link.
TEST_F(ZmodemTransferTest, SendsEachFileUnderTheListedName) {
    TemporaryDirectoryIs tmp(temp.path() / "tmp");
    std::string target = Binary(3000, 3);
    std::ofstream(hostDir() / "target.bin", std::ios::binary) << target;
    fs::create_symlink("target.bin", hostDir() / "Shown Name.TXT");
    std::string why;
    std::optional<OutgoingFile> linked =
        IdentifyOutgoing(hostDir() / "Shown Name.TXT", "Shown Name.TXT", why);
    ASSERT_TRUE(linked) << why;
    // Names with bytes that ZMODEM escapes arrive as they are.
    std::string odd = "x\x18\x11\x13\x7f\xff.txt";
    std::vector<OutgoingFile> files = {*linked, outgoing(odd, "odd")};

    startCaller({"rz", "-q"});
    SendSummary summary = transfer().send(files, channel);
    int status = callerStatus();

    EXPECT_EQ(summary.sent, 2u) << ::testing::PrintToString(channel.notes);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(callerDir() / "Shown Name.TXT"), target);
    EXPECT_FALSE(fs::exists(callerDir() / "target.bin"));
    EXPECT_EQ(ReadFile(callerDir() / odd), "odd");
    EXPECT_TRUE(fs::is_empty(temp.path() / "tmp"));
}

// Swapped after it was checked, as sz is about to open it: the checked bytes are sent.
TEST_F(ZmodemTransferTest, SendsTheCheckedFileNotWhatIsPutInItsPlace) {
    using Swap = std::function<void(const fs::path& dir)>;
    const std::vector<std::pair<const char*, Swap>> swaps = {
        {"renamed over",
         [](const fs::path& dir) { fs::rename(dir / "new.txt", dir / "listed.txt"); }},
        {"linked over",
         [](const fs::path& dir) {
             fs::remove(dir / "listed.txt");
             fs::create_symlink("new.txt", dir / "listed.txt");
         }},
    };
    for (const auto& [what, swap] : swaps) {
        SCOPED_TRACE(what);
        TearDown();
        SetUp();
        TemporaryDirectoryIs tmp(temp.path() / "tmp");
        fs::remove_all(callerDir());
        fs::create_directories(callerDir());
        OutgoingFile listed = outgoing("listed.txt", "checked bytes");
        std::ofstream(hostDir() / "new.txt") << "swapped in";
        ProgramTransfer::Programs programs{
            senderThat([&, swapIt = swap](const std::vector<std::string>& a) {
                try {
                    swapIt(hostDir());
                } catch (const fs::filesystem_error&) {
                    return 99;
                }
                return ExecInstead("sz", a);
            }),
            "rz"};

        startCaller({"rz", "-q"});
        SendSummary summary = transfer(programs).send({listed}, channel);
        callerStatus();

        EXPECT_EQ(summary.sent, 1u);
        EXPECT_EQ(ReadFile(callerDir() / "listed.txt"), "checked bytes");
        EXPECT_NE(ReadFile(hostDir() / "listed.txt"), "checked bytes") << "nothing was swapped";
        EXPECT_TRUE(fs::is_empty(temp.path() / "tmp"));
    }
}

// Two areas may hold files of one name: both go, and the caller is told before that his
// program may keep one only. lrzsz's rz declines the second (sz says "skipped" and exits 0)
// unless told to rename: one it declines is not sent.
TEST_F(ZmodemTransferTest, TwoFilesOfOneNameBothGoAndTheCallerIsTold) {
    struct Case {
        std::vector<std::string> caller;
        std::vector<const char*> arrived;
        std::size_t sent;
    };
    const std::vector<Case> cases = {
        {{"rz", "-q"}, {"same.txt"}, 2},
        {{"rz", "-q", "-E"}, {"same.txt", "same.txt.0"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller.back());
        TearDown();
        SetUp();
        channel = FakeChannel{};
        fs::remove_all(callerDir());
        fs::create_directories(callerDir());
        std::vector<OutgoingFile> files;
        for (const char* area : {"one", "two"}) {
            fs::create_directories(hostDir() / area);
            std::ofstream(hostDir() / area / "same.txt") << area;
            std::string why;
            files.push_back(*IdentifyOutgoing(hostDir() / area / "same.txt", "same.txt", why));
        }
        files.push_back(outgoing("other.txt", "other"));

        startCaller(c.caller);
        SendSummary summary = transfer().send(files, channel);
        int status = callerStatus();

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(summary.sent, c.sent);
        EXPECT_EQ(summary.failed, 3 - c.sent);
        ASSERT_EQ(summary.files.size(), 3u);
        EXPECT_EQ(summary.files[1].sent, c.sent == 3);
        EXPECT_EQ(summary.files[1].why, c.sent == 3 ? "" : "the caller's program declined it");
        EXPECT_EQ(summary.bytes, c.sent == 3 ? 11u : 8u);
        std::string declined = "not sent " + (hostDir() / "two/same.txt").string() +
                               ": the caller's program declined it";
        EXPECT_EQ(std::count(channel.notes.begin(), channel.notes.end(), declined),
                  c.sent == 3 ? 0 : 1)
            << ::testing::PrintToString(channel.notes);
        EXPECT_EQ(ReadFile(callerDir() / "same.txt"), "one");
        EXPECT_EQ(ReadFile(callerDir() / "other.txt"), "other");
        for (const char* name : c.arrived) EXPECT_TRUE(fs::exists(callerDir() / name)) << name;
        EXPECT_EQ(channel.shown.substr(0, channel.shown.find("\nZMODEM download:")),
                  "  same.txt  is a second file of this name: your terminal program may keep "
                  "only one.\n");
    }
}

// The links live in a directory only we can enter, and go with it when the node ends at once
// (a hang-up, a signal) as on the normal way out.
TEST_F(ZmodemTransferTest, ThePrivateDirectoryGoesWhicheverWayTheNodeEnds) {
    fs::path tmp = temp.path() / "tmp";
    TemporaryDirectoryIs scope(tmp);
    ProgramTransfer::Programs programs{senderThat([](const std::vector<std::string>&) {
                                           ::sleep(1);
                                           return 0;
                                       }),
                                       "rz"};
    bool removed = false;
    std::thread node([&] {
        for (int i = 0; i < 100 && fs::is_empty(tmp); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(fs::is_empty(tmp));
        fs::path dir = fs::directory_iterator(tmp)->path();
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        // The directory is made before the links in it.
        std::error_code ec;
        for (int i = 0; i < 100 && !fs::is_symlink(dir / "0" / "a.txt", ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(fs::read_symlink(dir / "0" / "a.txt", ec).parent_path(), "/proc/self/fd");
        RemoveRegisteredPaths();
        removed = fs::is_empty(tmp);
    });
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    node.join();
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_TRUE(removed);

    transfer(programs).send({outgoing("b.txt", "b")}, channel);
    EXPECT_TRUE(fs::is_empty(tmp));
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
    EXPECT_EQ(ReadFile(result.file), request);
}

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
TEST_F(ZmodemTransferTest, SzAndRzEscapeControlsOnlyWhereTheLineNeedsIt) {
    using namespace std::string_literals;
    std::string bytes = Binary(5000, 7) + "\r\0\r\n\x18\x11\x13\x91\x93\xFF"s;
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escaped" : "plain");
        TearDown();
        SetUp();
        // The round before left its file there, which rz would decline.
        fs::remove_all(callerDir());
        fs::create_directories(callerDir());
        fs::path sent = temp.path() / "sz.line", received = temp.path() / "rz.line";
        ProgramTransfer::Programs programs{standIns.add("sz-recorded", Recorded("sz", sent)),
                                           standIns.add("rz-recorded", Recorded("rz", received))};
        connection = OpenStdio(fds[0], fds[0], {});
        ProgramTransfer transfer(*connection, {{FindProtocol("zmodem"), programs}}, {}, standIns,
                                 ProgramLine{escape, ""});
        startCaller({"rz", "-q"});
        SendSummary summary = transfer.send({outgoing("dense.bin", bytes)}, channel);
        callerStatus();
        EXPECT_EQ(summary.sent, 1u);
        EXPECT_EQ(ReadFile(callerDir() / "dense.bin"), bytes);
        std::string line = ReadFile(sent);
        EXPECT_TRUE(
            line.starts_with(std::string("sz-recorded ") + (escape ? "-e " : "") + "-q -- "))
            << line.substr(0, line.find('\n'));
        EXPECT_EQ(HoldsZsinit(line), escape);

        TearDown();
        SetUp();
        callerFile("FileReq.001", "ALLFILES.TXT\r\n");
        connection = OpenStdio(fds[0], fds[0], {});
        ProgramTransfer receiving(*connection, {{FindProtocol("zmodem"), programs}}, {}, standIns,
                                  ProgramLine{escape, ""});
        startCaller({"sz", "-q", "--", "FileReq.001"});
        ReceiveResult result = receiving.receive(uploadDir(), 1000, channel);
        callerStatus();
        EXPECT_EQ(result.outcome, ReceiveResult::Received) << result.why;
        line = ReadFile(received);
        EXPECT_EQ(line.substr(0, line.find('\n')),
                  std::string("rz-recorded ") + (escape ? "-e " : "") + "-R -p ");
    }
}

// A line that changes the door's output (a translating BBS) would corrupt any file: nothing
// runs, the caller and the log get the one line given, and nothing counts as sent.
TEST_F(ZmodemTransferTest, ALineThatCannotCarryBinaryRunsNoProgram) {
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

// Both protocols offered, as `[transfer] protocols = ["zmodem", "ymodem"]` makes them.
ProgramTransfer BothProtocols(Connection& connection) {
    return ProgramTransfer(connection,
                           {{FindProtocol("zmodem"), {}}, {FindProtocol("ymodem"), {}}});
}

// YMODEM batch with the caller's rb: names and sizes travel, so each file arrives whole and
// no longer than it is (its last block is padded on the line).
TEST_F(ZmodemTransferTest, TheCallerWhoChoosesYmodemGetsTheBatchByteForByte) {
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

// rb answers the empty header that ends the batch and ends, flushing its line: on the caller's
// pty (zssh hooks rb on its telnet's) the answer is lost unless his telnet read it first. Here
// his terminal drops it every time: sb would send the header again for a minute and fail, and
// the batch still completes once the line has been quiet.
TEST_F(ZmodemTransferTest, AYmodemBatchWhoseLastAnswerIsLostStillCompletes) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    std::string a = Dense(3000, 5);
    std::vector<OutgoingFile> files = {outgoing("alpha.bin", a)};
    int terminal[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminal), 0);
    Descriptor line(fds[1]), rb(terminal[0]);
    fds[1] = -1;
    callerStartsOn(terminal[1], {"rb", "-q"});
    ::close(terminal[1]);
    // Block 0 with no name: a NUL where the name would be, the rest as sb leaves it.
    const std::string emptyHeader("\x01\x00\xFF\x00", 4);
    std::atomic<bool> done{false};
    std::thread lossy([&] {
        std::string fromHost;
        bool dropped = false;
        while (!done) {
            pollfd p[2] = {{line.get(), POLLIN, 0}, {rb.get(), POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            char buffer[4096];
            if (p[0].revents & POLLIN) {
                ssize_t n = ::read(line.get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                fromHost.append(buffer, static_cast<std::size_t>(n));
                WriteAll(rb.get(), {buffer, static_cast<std::size_t>(n)});
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(rb.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    p[1].fd = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                std::string bytes(buffer, static_cast<std::size_t>(n));
                bool ended = fromHost.size() >= 133 &&
                             fromHost.compare(fromHost.size() - 133, 4, emptyHeader) == 0;
                if (!dropped && ended && bytes.front() == '\x06') {
                    bytes.erase(0, 1);
                    dropped = true;
                }
                WriteAll(line.get(), bytes);
            }
        }
    });
    connection = OpenStdio(fds[0], fds[0], {});
    ProgramTransfer transfer(*connection, {{FindProtocol("ymodem"), {}}});
    SendSummary summary = transfer.send(files, channel);
    done = true;
    lossy.join();
    callerStatus();
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_EQ(ReadFile(callerDir() / "alpha.bin"), a);
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "the caller's answer to the end of the YMODEM batch never came: taken "
                        "as given, every file having been acknowledged"),
              channel.notes.end());
}

// Enter takes the first protocol offered.
TEST_F(ZmodemTransferTest, EnterTakesTheFirstProtocolOffered) {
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
TEST_F(ZmodemTransferTest, AYmodemUploadIsTakenWithinTheCapAndRefusedOverIt) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    struct Case {
        const char* what;
        std::string bytes;
        ReceiveResult::Outcome outcome;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"under the cap", Dense(999, 5), ReceiveResult::Received, ""},
        {"over the cap", std::string(50000, 'x'), ReceiveResult::TooLarge,
         "larger than 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fs::remove_all(uploadDir());
        fs::create_directories(uploadDir());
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
}

// The caller's program sends its last protocol bytes as ours ends: they are no keys, and
// the caller's next key still arrives.
TEST_F(ZmodemTransferTest, TheProtocolsLastBytesAreNotTakenForKeys) {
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
// seconds at most; ZMODEM's closing "OO" ends it there and then.
TEST_F(ZmodemTransferTest, TheLineIsTakenUntilItIsQuiet) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::vector<std::pair<milliseconds, std::string>> sent;  // after the program ended
        milliseconds ends;
    };
    std::vector<std::pair<milliseconds, std::string>> endless;
    for (int i = 1; i <= 20; ++i) endless.emplace_back(milliseconds(400 * i), "x");
    const std::vector<Case> cases = {
        {"a quiet line", {}, milliseconds(500)},
        {"each byte starts the wait again",
         {{milliseconds(300), "x"}, {milliseconds(700), "y"}},
         milliseconds(1200)},
        {"a line that is never quiet", endless, milliseconds(3000)},
        {"ZMODEM's last bytes", {{milliseconds(200), "OO"}}, milliseconds(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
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
}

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
TEST_F(ZmodemTransferTest, EveryDownloadOnAPtyEndsWithTheClosingOO) {
    constexpr int Downloads = 20;
    int whole = 0;
    std::string lastEnding;
    for (int i = 0; i < Downloads; ++i) {
        TearDown();
        SetUp();
        PtyBbs bbs;
        connection = OpenStdio(bbs.node(), bbs.node(), {});
        ::close(fds[1]);
        fds[1] = ::dup(bbs.callerLine());
        fs::remove_all(callerDir());
        fs::create_directories(callerDir());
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
        if (sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "OO") == 0)
            ++whole;
        else
            lastEnding = sent.substr(sent.size() > 40 ? sent.size() - 40 : 0);
    }
    EXPECT_EQ(whole, Downloads) << "the last bytes of one that lost them: "
                                << ::testing::PrintToString(lastEnding);
}

// The program's blank lines are no words of its: the log gets its last line that says
// something, and nothing for a program that said nothing.
TEST_F(ZmodemTransferTest, OnlyTheProgramsLastWordsThatSaySomethingAreLogged) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\r\n\n  \r\n", std::nullopt},
        {"sz: first\n  cannot open x: Permission denied \r\n\r\n\t\n",
         "cannot open x: Permission denied"},
        {"no line end", "no line end"},
    };
    for (const auto& [said, logged] : cases) {
        SCOPED_TRACE(::testing::PrintToString(said));
        channel = FakeChannel{};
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

// Only a program that never ran is "cannot run": lrzsz exits 127 itself (rz -R refusing a
// name), and that caller is left in the protocol like any other.
TEST_F(ZmodemTransferTest, OnlyAProgramThatNeverRanCannotRun) {
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "exits 127");
        TearDown();
        SetUp();
        fs::remove_all(uploadDir());
        fs::create_directories(uploadDir());
        std::string program = missing
                                  ? "no-such-program"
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
}

// sz's first frames and a little data, as `sz "$@" | dd bs=1 count=3000` has them: the
// caller's rz is then receiving the file. `then` is what the sender does next.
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
    return 0;
}
int SleepsAMinute() {
    ::sleep(60);
    return 0;
}

// lrzsz's words for a cancel that came in a header or in the data.
bool SaysCancelled(const std::string& said) {
    return said.find("Got ZCAN") != std::string::npos ||
           said.find("Sender Canceled") != std::string::npos;
}

// A program that ends midway, or that doorhost stops, leaves the caller's program in the
// protocol: it is cancelled as lrzsz cancels, not left to time out a minute later.
TEST_F(ZmodemTransferTest, AProgramThatEndsMidwayCancelsTheCallersProgram) {
    struct Case {
        const char* what;
        int (*then)();  // after Midway; null: an upload with the real rz
        std::optional<std::chrono::seconds> timeLeft;
    };
    const std::vector<Case> cases = {
        {"an upload over the cap", nullptr, std::nullopt},
        {"sz exits midway", Exits3, std::nullopt},
        {"sz dies of a signal midway", DiesOfSigkill, std::nullopt},
        {"the caller's time is up", SleepsAMinute, std::chrono::seconds(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fs::remove(temp.path() / "caller.err");
        std::string bytes = Binary(100000, 4);
        std::optional<ProgramTransfer::Clock::time_point> deadline;
        if (c.timeLeft)
            deadline = ProgramTransfer::Clock::now() + *c.timeLeft;
        if (c.then == nullptr) {
            callerFile("big.bin", bytes);
            startCaller({"sz", "--", "big.bin"});
            ReceiveResult result = transfer({}, deadline).receive(uploadDir(), 64 * 1024, channel);
            EXPECT_EQ(result.outcome, ReceiveResult::TooLarge);
        } else {
            fs::remove_all(callerDir());
            fs::create_directories(callerDir());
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
}

// A caller who keeps the line open but reads nothing (his rz stopped, a TCP zero window)
// blocks the program for good: after the connection's write time-out (on the driven clock) he
// is taken for hung up, on his own descriptors and through the relay alike, and the session
// then finds him gone.
TEST_F(ZmodemTransferTest, ACallerWhoStopsReadingIsAHangUp) {
    using namespace std::chrono_literals;
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "relayed" : "direct");
        TearDown();
        SetUp();
        channel = FakeChannel{};
        DrivenClock clock;
        if (telnet)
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
}

// A slow line that still drains keeps its buffer full, so it is seldom seen writable: the
// program's writes show that the caller takes them.
TEST_F(ZmodemTransferTest, ASlowCallerWhoStillReadsIsNoStalledOne) {
    using namespace std::chrono_literals;
    int small = 4096;
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    connection = OpenStdio(fds[0], fds[0], {});
    connection->setWriteTimeout(1s);
    std::atomic<bool> stop = false;
    std::thread slowCaller([&] {
        char buffer[512];
        while (!stop) {
            pollfd p{fds[1], POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::read(fds[1], buffer, sizeof buffer) <= 0)
                return;
            std::this_thread::sleep_for(50ms);
        }
    });
    // 30 KB in the small writes of a ZMODEM sender, taken at about 10 KB/s: three seconds.
    ProgramTransfer::Programs programs{senderThat([](const std::vector<std::string>&) {
                                           std::string block(512, '\0');
                                           for (int i = 0; i < 60; ++i)
                                               if (!WriteAll(1, block))
                                                   return 1;
                                           return 0;
                                       }),
                                       "rz"};
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    stop = true;
    slowCaller.join();
    EXPECT_EQ(summary.failed, 0u);
    for (const std::string& note : channel.notes)
        EXPECT_EQ(note.find("hang-up"), std::string::npos) << note;
}

// The session's keepAlive() ends the node there and then when the caller's time is up or he
// hung up: what the transfer logs after it never reaches the log.
struct SessionEnded {};
class EndingChannel : public FakeChannel {
  public:
    void keepAlive() override { throw SessionEnded{}; }
};

TEST_F(ZmodemTransferTest, TheOutcomeIsLoggedBeforeTheSessionCanEnd) {
    std::string sleeper =
        senderThat([](const std::vector<std::string>&) { return SleepsAMinute(); });
    ProgramTransfer::Programs programs{sleeper, sleeper};
    auto timeIsUp = ProgramTransfer::Clock::now();
    EndingChannel sending;
    EXPECT_THROW(transfer(programs, timeIsUp).send({outgoing("a.txt", "a")}, sending),
                 SessionEnded);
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
    EXPECT_EQ(sending.debugNotes[0].rfind("runs " + sleeper + " -q -- ", 0), 0u)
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
TEST_F(ZmodemTransferTest, OnlyACallerWhoIsStillThereIsCancelled) {
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    for (auto [signal, cancelled] : {std::pair{SIGTERM, true}, std::pair{SIGHUP, false}}) {
        SCOPED_TRACE(signal);
        TearDown();
        SetUp();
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
        EXPECT_EQ(line.find(cancel) != std::string::npos, cancelled)
            << ::testing::PrintToString(line);
    }
}

// A BBS that ignores SIGCHLD hands that on; the kernel then reaps the program and its status
// is lost. A lost status is never taken for a transfer that went well.
TEST_F(ZmodemTransferTest, ALostExitStatusIsNoSuccess) {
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

// The caller on a telnet socket: his client between his lrzsz and the socket, the host's relay
// between the socket and its own lrzsz.
class ZmodemOverTelnetTest : public ZmodemTransferTest {
  protected:
    void TearDown() override {
        ZmodemTransferTest::TearDown();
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
TEST_F(ZmodemOverTelnetTest, EveryByteCrossesBothWaysAndNegotiationIsAnswered) {
    using namespace std::string_literals;
    // DO TIMING-MARK, NOP, a new window size, WILL TERMINAL-TYPE.
    const std::string requests =
        "\xFF\xFD\x06\xFF\xF1\xFF\xFA\x1F\x00\x64\x00\x28\xFF\xF0\xFF\xFB\x18"s;
    const std::string answers =
        "\xFF\xFC\x06\xFF\xFE\x18"s;  // WONT TIMING-MARK, DONT TERMINAL-TYPE
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "not binary");
        for (const char* way : {"upload", "download"}) {
            SCOPED_TRACE(way);
            TearDown();
            SetUp();
            fs::remove_all(callerDir());
            fs::create_directories(callerDir());
            bool upload = *way == 'u';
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
    }
}

// A caller who hangs up mid-transfer, or while the program waits for him: the program is
// stopped and the transfer fails, nothing kept.
TEST_F(ZmodemOverTelnetTest, AHangUpStopsTheProgram) {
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

    TearDown();
    SetUp();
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
TEST_F(ZmodemTransferTest, TheProgramDoesNotInheritTheCallersSocket) {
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
TEST_F(ZmodemOverTelnetTest, AProgramThatEndsMidwayCancelsTheCallersProgram) {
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

// doorhost with the zmodem transfer on the demo system, the caller on stdio, through his
// telnet client on a socket, or on a raw link doorhost connects to.
void ZmodemTransferTest::callerUploadsAndDownloads(Line line, const Batch& batch) {
    Launcher launcher;
    if (line == Line::Telnet)
        launcher = {.kind = Launcher::Socket,
                    .options = {"--connection", "socket", "--socket-fd", "3"}};
    if (line == Line::RawConnect)
        launcher = {.kind = Launcher::Connect,
                    .options = {"--connection", "socket", "--telnet", "off"}};
    DoorhostCall door(temp.path(), batch.config);
    ASSERT_NO_FATAL_FAILURE(door.start(launcher));
    CallerUploadsAndDownloads(door, batch);
}

TEST_F(ZmodemTransferTest, ADoorhostCallerUploadsAndDownloadsByZmodem) {
    callerUploadsAndDownloads(Line::Stdio, DemoBatch());
}

TEST_F(ZmodemTransferTest, ADoorhostTelnetCallerUploadsAndDownloadsByZmodem) {
    callerUploadsAndDownloads(Line::Telnet, DemoBatch());
}

// A BBS that listens for its door and speaks telnet to the caller itself (ENiGMA½'s socket
// doors): doorhost connects with --connect on a raw link, and a batch dense in 0xFF, CAN, XON
// and XOFF reaches the caller's rz byte for byte.
TEST_F(ZmodemTransferTest, ARawLinkCallerFromAConnectGetsADenseBatchByteForByte) {
    Batch batch = DenseBatch(temp.path());
    callerUploadsAndDownloads(Line::RawConnect, batch);
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find(", raw socket 80x25, "), std::string::npos) << log;
}

// With both protocols offered, ZMODEM first: Enter takes it for the upload, and the key
// YMODEM for the batch; the choice is in the node log, and DSZLOG and the batch's line name
// the protocol that ran, not the first offered.
TEST_F(ZmodemTransferTest, ADoorhostCallerChoosesYmodemForTheBatch) {
    if (!Installed("sb") || !Installed("rb"))
        GTEST_SKIP() << "lrzsz's sb and rb are not installed";
    Batch batch = DemoBatch();
    fs::path demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";
    batch.config = temp.path() / "ymodem.toml";
    std::ofstream(batch.config)
        << "[transfer]\nprotocols = [\"zmodem\", \"ymodem\"]\n[drives]\nC = \"" << demo.string()
        << "\"\n[[areas]]\nname = \"DOCS\"\ndir = \"" << (demo / "areas" / "docs").string()
        << "\"\n[[areas]]\nname = \"TEXTS\"\ndir = \"" << (demo / "areas" / "texts").string()
        << "\"\n";
    DoorhostCall door(temp.path(), batch.config);
    ::setenv("DSZLOG", (temp.path() / "DSZLOG").c_str(), 1);
    door.start(Launcher{});
    ::unsetenv("DSZLOG");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto callerRuns = [&](std::vector<std::string> arguments) {
        callerStartsOn(door.terminal(), std::move(arguments));
        return callerStatus();
    };
    callerFile("myreq.txt", batch.request);
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("Protocol: Z)MODEM, Y)MODEM [Z] "));
    door.key("\r");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    int sent = callerRuns({"sz", "-q", "--", "myreq.txt"});
    EXPECT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0) << callerSaid();
    ASSERT_TRUE(door.waitFor("Received myreq.txt"));
    door.key("\r");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("D");
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("Protocol: Z)MODEM, Y)MODEM [Z] "));
    door.key("y");
    ASSERT_TRUE(door.waitFor("YMODEM download: 3 files, "));
    int received = callerRuns({"rb", "-q"});
    EXPECT_TRUE(WIFEXITED(received) && WEXITSTATUS(received) == 0) << callerSaid();
    ASSERT_TRUE(door.waitFor(" bytes in "));
    for (const auto& [name, source] : batch.files)
        EXPECT_TRUE(fs::exists(callerDir() / name) &&
                    ReadFile(callerDir() / name) == ReadFile(source))
            << name << " did not arrive as it was sent";
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find("protocol ZMODEM (the default)"), std::string::npos) << log;
    EXPECT_NE(log.find("protocol YMODEM (the caller's choice)"), std::string::npos) << log;
    EXPECT_NE(log.find("batch download starts: 3 files, "), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes) by YMODEM, 0 failed; request lines: "), std::string::npos) << log;
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    EXPECT_EQ(std::count(dsz.begin(), dsz.end(), '\n'), 3) << dsz;
    for (std::size_t at = 0; at < dsz.size(); at = dsz.find('\n', at) + 1)
        EXPECT_EQ(dsz[at], 'S') << dsz;
}

// A long transfer tells the node log how far it got every 30 s while it runs: here a sender
// that offers its file (ZFILE) and sends 1,000 bytes of it (ZDATA), then waits for the
// caller, who answers after 95 s.
TEST_F(ZmodemTransferTest, ALongTransferLogsItsProgressEveryThirtySeconds) {
    using namespace std::string_literals;
    // The clock stands still until the sender has written (it tells on `wrote`): what it
    // wrote is then ready for the relay, and the clock moves only once it has been taken.
    int wrote[2];
    ASSERT_EQ(::pipe(wrote), 0);
    Descriptor told(wrote[0]), tells(wrote[1]);
    DrivenClock clock;
    clock.after(std::chrono::seconds(1), [&] {
        pollfd p{told.get(), POLLIN, 0};
        char c = 0;
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        ASSERT_EQ(::read(told.get(), &c, 1), 1);
    });
    clock.after(std::chrono::seconds(95), [this] { EXPECT_EQ(::write(fds[1], "x", 1), 1); });
    std::string waits = senderThat([&](const std::vector<std::string>&) {
        // Binary headers with CRC-16 (not checked on the way), each with its data subpacket.
        std::string line =
            "*\x18"
            "A\x04\0\0\0\0\0\0"s +
            "a.bin\0"s + "\x18k\0\0"s +
            "*\x18"
            "A\x0A\0\0\0\0\0\0"s +
            std::string(1000, 'z') + "\x18i\0\0"s;
        char answer = 0;
        return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::write(tells.get(), "w", 1) == 1 && ::read(0, &answer, 1) == 1
                   ? 0
                   : 1;
    });
    SendSummary summary =
        transfer({waits, "rz"}).send({outgoing("a.bin", std::string(5000, 'a'))}, channel);
    EXPECT_EQ(summary.sent, 1u);
    std::vector<std::string> progress;
    for (const std::string& note : channel.notes)
        if (note.starts_with("batch download by ZMODEM so far: "))
            progress.push_back(note.substr(33));
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "0 of 1 file whole, 1,000 of 5,000 bytes in 30 s, 33 cps",
                            "0 of 1 file whole, 1,000 of 5,000 bytes in 60 s, 16 cps",
                            "0 of 1 file whole, 1,000 of 5,000 bytes in 90 s, 11 cps",
                        }))
        << ::testing::PrintToString(channel.notes);
}

// A batch cut midway: a file the caller's program had whole before the cut was sent, the one
// it was receiving was not.
TEST_F(ZmodemTransferTest, ACutBatchCountsTheFilesThatWentWhole) {
    std::string small = Binary(3000, 5);
    std::vector<OutgoingFile> files = {outgoing("small.bin", small),
                                       outgoing("big.bin", Binary(20000000, 6))};
    startCaller({"rz", "-q"});
    pid_t rz = caller;
    std::thread cut([&] {
        // The second file begun: the first went whole.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(callerDir() / "big.bin") && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(rz, SIGKILL);
    });
    SendSummary summary = transfer().send(files, channel);
    cut.join();
    callerStatus();
    ASSERT_EQ(summary.files.size(), 2u);
    EXPECT_TRUE(summary.files[0].sent) << summary.files[0].why;
    EXPECT_FALSE(summary.files[1].sent);
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_EQ(summary.bytes, small.size());
    EXPECT_EQ(ReadFile(callerDir() / "small.bin"), small);
}

// A file the caller's program declines (lrzsz's rz, which has one of that name) is not sent
// for the node log, the ledger and DSZLOG alike; the rest of the batch goes.
TEST_F(ZmodemTransferTest, AFileTheCallersProgramDeclinesIsNotCountedSent) {
    Batch batch = DemoBatch();
    fs::path ledger = temp.path() / "filereq.db";
    DoorhostCall door(temp.path());
    ::setenv("DSZLOG", (temp.path() / "DSZLOG").c_str(), 1);
    door.start(
        Launcher{Launcher::SocketPair, 3, true, false, 25, 80, {"--ledger", ledger.string()}});
    ::unsetenv("DSZLOG");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto callerRuns = [&](std::vector<std::string> arguments) {
        callerStartsOn(door.terminal(), std::move(arguments));
        return callerStatus();
    };
    callerFile("myreq.txt", batch.request);
    callerFile("haiku.txt", "the caller's own\n");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    int sent = callerRuns({"sz", "-q", "--", "myreq.txt"});
    EXPECT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0) << callerSaid();
    ASSERT_TRUE(door.waitFor("Received myreq.txt"));
    door.key("\r");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("D");
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("ZMODEM download: 3 files, "));
    int received = callerRuns({"rz", "-q"});
    EXPECT_TRUE(WIFEXITED(received)) << callerSaid();
    ASSERT_TRUE(door.waitFor("2 files, "));
    ASSERT_TRUE(door.waitFor(" bytes in "));
    ASSERT_TRUE(door.waitFor(", 1 failed."));
    EXPECT_EQ(ReadFile(callerDir() / "haiku.txt"), "the caller's own\n");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    fs::path haiku = batch.files.at("haiku.txt");
    std::string log = ReadFile(temp.path() / "node.log");
    EXPECT_NE(log.find("not sent " + haiku.string() + ": the caller's program declined it\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("sent " + haiku.string() + " ("), std::string::npos) << log;
    EXPECT_NE(log.find("batch download: 2 sent ("), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes) by ZMODEM, 1 failed; request lines: "), std::string::npos) << log;
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    std::istringstream lines(dsz);
    std::map<std::string, char> letters;
    for (std::string line; std::getline(lines, line);)
        letters[fs::path(line.substr(line.find('/'), line.rfind(' ') - line.find('/')))
                    .filename()
                    .string()] = line.front();
    EXPECT_EQ(letters, (std::map<std::string, char>{
                           {"haiku.txt", 'E'}, {"rules.txt", 'z'}, {"sysop.txt", 'z'}}))
        << dsz;
    RunResult report = RunProgram({DOORHOST_BINARY, "report", "--ledger", ledger.string()});
    EXPECT_EQ(report.status, 0) << report.err;
    std::uint64_t bytes =
        fs::file_size(batch.files.at("rules.txt")) + fs::file_size(batch.files.at("sysop.txt"));
    EXPECT_NE(report.out.find("  Demo Caller      1      2    " + std::to_string(bytes) + "\n"),
              std::string::npos)
        << report.out;
}

// A raw link both ways at the transfer: the caller's lrzsz on the socket itself, with no telnet
// client between; keys after it are as they came.
TEST_F(ZmodemTransferTest, ARawLinkCarriesEveryByteBothWays) {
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

// A BBS that is not listening where doorhost is told to connect: one line, and the session
// has failed (the caller is still the BBS's).
TEST_F(ZmodemTransferTest, AConnectNobodyAnswersIsOneLineAndAFailure) {
    std::uint16_t port = 0;
    Descriptor deaf(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    // Bound and not listening: its port is held, and a connect there is refused.
    ASSERT_EQ(::bind(deaf.get(), any, length), 0);
    ASSERT_EQ(::getsockname(deaf.get(), any, &length), 0);
    port = ntohs(address.sin_port);
    fs::create_directories(temp.path() / "system");
    std::string command =
        std::string(DOORHOST_BINARY) + " --system-dir '" + (temp.path() / "system").string() +
        "' --connect 127.0.0.1:" + std::to_string(port) + " --telnet off " + DOORHOST_IMAGE +
        " 2>'" + (temp.path() / "err").string() + "' </dev/null >/dev/null";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadFile(temp.path() / "err"), "doorhost: cannot connect to 127.0.0.1:" +
                                                 std::to_string(port) + ": Connection refused\n");
}

// A hang-up mid-transfer, by the line or by SIGHUP: doorhost stops the program, SIGKILL for
// one that ignores SIGTERM, and the node ends with the hang-up status.
TEST_F(ZmodemTransferTest, AHangUpMidTransferKillsTheProgramAndEndsTheNode) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGHUP" : "end of input");
        TearDown();
        SetUp();
        fs::path programs = temp.path() / (bySignal ? "bin-hup" : "bin-eof");
        fs::path pidFile = programs / "sz.pid";
        fs::create_directories(programs);
        fs::create_symlink(DOORHOST_STAND_IN, programs / "sz");
        ::setenv("DOORHOST_STAND_IN", "hold", 1);
        ::setenv("DOORHOST_STAND_IN_PID", pidFile.c_str(), 1);
        DoorhostCall door(temp.path());
        door.programs = programs;
        ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("A");
        ASSERT_TRUE(door.waitFor("ZMODEM download:"));
        for (int i = 0; i < 500 && !fs::exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_t program = 0;
        std::ifstream(pidFile) >> program;
        ASSERT_GT(program, 0);

        if (bySignal)
            ::kill(door.pid(), SIGHUP);
        else
            door.hangUp();
        int status = door.end();

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        EXPECT_EQ(::kill(program, 0), -1) << "the program outlived the node";
        std::string log = ReadFile(door.log());
        EXPECT_NE(log.find("stopped: hang-up"), std::string::npos) << log;
        EXPECT_NE(log.find("session ends: hang-up"), std::string::npos) << log;
    }
}

// What a session leaves in the system directory, however it ends: the node's lock alone (the
// upload, its log and the request list were the session's), while the caller read the name he
// sent his request under.
TEST_F(ZmodemTransferTest, ASessionLeavesNothingOfItsOwnInTheSystemDirectory) {
    for (bool hangsUp : {false, true}) {
        SCOPED_TRACE(hangsUp ? "hang-up at the Enter prompt" : "Q");
        TearDown();
        SetUp();
        fs::remove_all(temp.path() / "system");
        DoorhostCall door(temp.path());
        ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
        callerFile("my request.txt", "RULES.TXT\r\nC:\\CONFIG.SYS\r\n");
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("U");
        ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
        callerStartsOn(door.terminal(), {"sz", "-q", "--", "my request.txt"});
        callerStatus();
        ASSERT_TRUE(door.waitFor("Received my request.txt, 26 bytes."));
        ASSERT_TRUE(door.waitFor("Not allowed:"));
        ASSERT_TRUE(door.waitFor("ENTER"));
        fs::path system = temp.path() / "system";
        EXPECT_TRUE(fs::exists(system / "reqlist.001")) << "the door's list is gone too early";
        int status = 0;
        if (hangsUp) {
            door.hangUp();
            status = door.end();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        } else {
            door.key("\r");
            ASSERT_TRUE(door.waitFor("Select"));
            door.key("q");
            status = door.end();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(system))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"doorhost.001.lock"});
        std::string log = ReadFile(door.log());
        EXPECT_NE(log.find("request line \"C:\\CONFIG.SYS\": not allowed: a drive or a directory"),
                  std::string::npos)
            << log;
    }
}

// An upload over the cap: doorhost stops rz and cancels the caller's sz, which would otherwise
// wait a minute with the door's screen drawn on it.
TEST_F(ZmodemTransferTest, ADoorhostCallerOverTheUploadCapIsCancelled) {
    DoorhostCall door(temp.path());
    ASSERT_NO_FATAL_FAILURE(door.start(Launcher{}));
    callerFile("big.txt", std::string(100000, 'x'));
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    callerStartsOn(door.terminal(), {"sz", "--", "big.txt"});
    std::optional<int> sent = callerEndsWithin(std::chrono::seconds(20));
    ASSERT_TRUE(sent) << "the caller's sz still waits";
    EXPECT_NE(callerSaid().find("Got ZCAN"), std::string::npos) << callerSaid();
    // His sz had ended before the door spoke again: it swallowed none of the door's text.
    ASSERT_TRUE(door.waitFor("The file is larger than 64 KiB: it was not taken."));
    EXPECT_NE(ReadFile(door.log()).find("upload refused: larger than 64 KiB"), std::string::npos);
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace doorhost::testing
