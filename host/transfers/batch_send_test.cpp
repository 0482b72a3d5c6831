// A batch sent by sz to the caller's rz: the files checked when they were listed, under the
// names he was shown, by links in a private directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "host/base/descriptor.h"
#include "host/node/exit_removals.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/driven_clock.h"
#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using BatchSendTest = ProgramTransferTest;

TEST_F(BatchSendTest, SendsTheCheckedFilesByteForByte) {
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

// A caller's program that holds part of a file (of a batch cut before) has the rest from where
// it is, and what went over the line is what counts.
TEST_F(BatchSendTest, ACallerHoldingPartOfAFileGetsTheRestFromItsOffset) {
    std::string big = Binary(1000000, 3), small = Binary(5000, 4);
    std::vector<OutgoingFile> files = {outgoing("big.bin", big), outgoing("small.bin", small)};
    callerFile("big.bin", big.substr(0, 400000));
    startCaller({"rz", "-q", "-r"});
    SendSummary summary = transfer().send(files, channel);
    int status = callerStatus();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << callerSaid();
    EXPECT_EQ(ReadFile(callerDir() / "big.bin"), big);
    EXPECT_EQ(ReadFile(callerDir() / "small.bin"), small);
    ASSERT_EQ(summary.files.size(), 2u);
    EXPECT_EQ(summary.sent, 2u);
    const SentFile& resumed = summary.files[0];
    EXPECT_TRUE(resumed.sent);
    EXPECT_GT(resumed.resumedFrom, 300000u);  // rz backs up to a block it trusts
    EXPECT_LE(resumed.resumedFrom, 400000u);
    EXPECT_EQ(resumed.bytes, big.size() - resumed.resumedFrom);
    EXPECT_EQ(summary.files[1].bytes, small.size());
    EXPECT_EQ(summary.files[1].resumedFrom, 0u);
    EXPECT_EQ(summary.bytes, resumed.bytes + small.size());
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "sent " + (hostDir() / "big.bin").string() + " (" +
                            std::to_string(resumed.bytes) + " bytes from " +
                            std::to_string(resumed.resumedFrom) + ", resumed) by ZMODEM"),
              channel.notes.end())
        << ::testing::PrintToString(channel.notes);
}

// With resume off a file of that name the caller holds is never added to: the part he has
// may be another file's. lrzsz's rz keeps his and skips ours.
TEST_F(BatchSendTest, WithResumeOffAFileTheCallerHoldsIsNeverAddedTo) {
    std::string ours = Binary(100000, 3), his = Binary(40000, 5);
    std::vector<OutgoingFile> files = {outgoing("big.bin", ours)};
    callerFile("big.bin", his);
    startCaller({"rz", "-q"});
    (void)transfer();  // opens the line
    ProgramTransfer sender(
        *connection, {{FindProtocol("zmodem"), {}}}, std::nullopt, standIns,
        ProgramTransfer::Line{.escapeControls = false, .refusal = {}, .resume = false});
    SendSummary summary = sender.send(files, channel);
    callerStatus();

    EXPECT_EQ(ReadFile(callerDir() / "big.bin"), his);
    ASSERT_EQ(summary.files.size(), 1u);
    EXPECT_FALSE(summary.files[0].sent);
    EXPECT_EQ(summary.files[0].resumedFrom, 0u);
}

// A listed file swapped for what an open would wait on, or never finish reading: refused with
// one line at once, the rest of the batch sent.
struct SpecialFile {
    const char* title;
    bool fifo;
    FILEREQ_PRINTS_AS_TITLE(SpecialFile)
};
using SwappedForASpecialFile = ProgramTransferCases<SpecialFile>;

TEST_P(SwappedForASpecialFile, IsRefusedWithoutWaiting) {
    const bool fifo = GetParam().fifo;
    std::vector<OutgoingFile> files = {outgoing("swapped.txt", "listed"),
                                       outgoing("kept.txt", "kept")};
    fs::path special = hostDir() / "special";
    int listening = -1;
    if (fifo) {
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
        if (done || !fifo)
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

INSTANTIATE_TEST_SUITE_P(, SwappedForASpecialFile,
                         ::testing::Values(SpecialFile{"fifo", true}, SpecialFile{"socket", false}),
                         testhost::ByTitle());

// A file is sent under the name the caller was shown: through a link, that of the link.
TEST_F(BatchSendTest, SendsEachFileUnderTheListedName) {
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
struct Swap {
    const char* title;
    std::function<void(const fs::path& dir)> swap;
    FILEREQ_PRINTS_AS_TITLE(Swap)
};
using SwappedAsSzOpensIt = ProgramTransferCases<Swap>;

TEST_P(SwappedAsSzOpensIt, TheCheckedFileIsSentNotWhatIsPutInItsPlace) {
    TemporaryDirectoryIs tmp(temp.path() / "tmp");
    OutgoingFile listed = outgoing("listed.txt", "checked bytes");
    std::ofstream(hostDir() / "new.txt") << "swapped in";
    ProgramTransfer::Programs programs{
        senderThat([&, swapIt = GetParam().swap](const std::vector<std::string>& a) {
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

INSTANTIATE_TEST_SUITE_P(, SwappedAsSzOpensIt,
                         ::testing::Values(Swap{"renamed over",
                                                [](const fs::path& dir) {
                                                    fs::rename(dir / "new.txt", dir / "listed.txt");
                                                }},
                                           Swap{"linked over",
                                                [](const fs::path& dir) {
                                                    fs::remove(dir / "listed.txt");
                                                    fs::create_symlink("new.txt",
                                                                       dir / "listed.txt");
                                                }}),
                         testhost::ByTitle());

// Two areas may hold files of one name: both go, and the caller is told before that his
// program may keep one only (lrzsz's rz skips the second unless told to rename), and one it
// skips is not counted sent.
struct CallersRz {
    const char* title;
    std::vector<std::string> caller;
    std::vector<const char*> arrived;
    std::size_t sent;
    FILEREQ_PRINTS_AS_TITLE(CallersRz)
};
using TwoFilesOfOneName = ProgramTransferCases<CallersRz>;

TEST_P(TwoFilesOfOneName, BothGoAndTheCallerIsTold) {
    const CallersRz& c = GetParam();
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
    if (c.sent == 2) {
        EXPECT_EQ(summary.files[1].why, "your terminal program did not take it");
    }
    EXPECT_EQ(ReadFile(callerDir() / "same.txt"), "one");
    EXPECT_EQ(ReadFile(callerDir() / "other.txt"), "other");
    for (const char* name : c.arrived) EXPECT_TRUE(fs::exists(callerDir() / name)) << name;
    EXPECT_EQ(channel.shown.substr(0, channel.shown.find("\nZMODEM download:")),
              "  same.txt  is a second file of this name: your terminal program may keep "
              "only one.\n");
}

INSTANTIATE_TEST_SUITE_P(
    , TwoFilesOfOneName,
    ::testing::Values(CallersRz{"rz keeps one", {"rz", "-q"}, {"same.txt"}, 2},
                      CallersRz{"rz renames", {"rz", "-q", "-E"}, {"same.txt", "same.txt.0"}, 3}),
    testhost::ByTitle());

// A batch cut midway: a file the caller's program had whole before the cut was sent, the one
// it was receiving was not.
TEST_F(BatchSendTest, ACutBatchCountsTheFilesThatWentWhole) {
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
    EXPECT_EQ(summary.files[0].bytes, small.size());
    EXPECT_EQ(ReadFile(callerDir() / "small.bin"), small);
}

// A long transfer tells the node log how far it got every 30 s while it runs: here a sender
// that offers its file (ZFILE) and sends 1,000 bytes of it (ZDATA), then waits for the
// caller, who answers after 95 s.
TEST_F(BatchSendTest, ALongTransferLogsItsProgressEveryThirtySeconds) {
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

// The links live in a directory only we can enter, and go with it when the node ends at once
// (a hang-up, a signal) as on the normal way out. The sender holds until the node has looked.
TEST_F(BatchSendTest, ThePrivateDirectoryGoesWhicheverWayTheNodeEnds) {
    fs::path tmp = temp.path() / "tmp";
    TemporaryDirectoryIs scope(tmp);
    int running[2], looked[2];
    ASSERT_EQ(::pipe(running), 0);
    ASSERT_EQ(::pipe(looked), 0);
    // Only the node holds the end that lets the sender go.
    ASSERT_EQ(::fcntl(looked[1], F_SETFD, FD_CLOEXEC), 0);
    Descriptor runningRead(running[0]), runningWrite(running[1]), lookedRead(looked[0]);
    auto lookedWrite = std::make_unique<Descriptor>(looked[1]);
    ProgramTransfer::Programs programs{
        senderThat([&](const std::vector<std::string>&) {
            char seen = 0;
            if (::write(running[1], "r", 1) != 1 || ::read(looked[0], &seen, 1) < 0)
                return 1;
            return 0;
        }),
        "rz"};
    bool removed = false;
    std::thread node([&, looking = std::move(lookedWrite)]() mutable {
        pollfd p{running[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the sender never ran";
        ASSERT_FALSE(fs::is_empty(tmp));
        fs::path dir = fs::directory_iterator(tmp)->path();
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(dir / "0" / "a.txt", ec).parent_path(), "/proc/self/fd");
        RemoveRegisteredPaths();
        removed = fs::is_empty(tmp);
        looking.reset();  // the sender may end
    });
    SendSummary summary = transfer(programs).send({outgoing("a.txt", "a")}, channel);
    node.join();
    EXPECT_EQ(summary.sent, 1u);
    EXPECT_TRUE(removed);

    transfer(programs).send({outgoing("b.txt", "b")}, channel);
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace doorhost::testing
