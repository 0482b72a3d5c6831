/*
 * Runs the DOS file-handle functions against real files in temporary directories and checks
 * handles, returned counts, file contents and DOS error codes. Sharing needs a second party, so a
 * forked helper process answers open, lock and close requests over a pair of pipes, while the
 * stress test forks its own children and compares notes through shared memory. One
 * twelve-by-twelve table says which pairs of opens may coexist, and both the pairwise and the
 * stress test judge by it. The last tests put a test file system under the functions to force
 * interrupted calls, short reads, a full disk and refused locks.
 */
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/test_file_system.h"

namespace platform {
namespace {

using testing::TempDir;
using testing::TestFileSystem;

// Reads around the DOS layer, so it works while a handle denies others access. Closing this stream
// leaves the open-file-description locks of the process alone, whereas classic fcntl locks would
// be dropped. A file that cannot be opened also reads as an empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the text is flushed and the file closed before the next statement
// runs. Existing content is replaced.
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Opens and answers the handle, or -error.
int Open(const std::string& path, std::uint8_t mode) {
    // Handles start at 5 and failures come back below zero, so one int carries both: error 5
    // becomes -5 and cannot be taken for handle 5.
    std::uint16_t error = 0;
    std::int16_t h = DosFileOpen(path.c_str(), mode, error);
    return h >= 0 ? h : -static_cast<int>(error);
}

// ---- a second process that opens and locks on request --------------------------------------
// Forked before the parent opens anything, so it shares none of the parent's descriptors.
class Peer {
  public:
    Peer() {
        // Element 0 of each pipe is the reading end and element 1 the writing end; each process
        // keeps one end of each pipe.
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            std::abort();
        pid_ = ::fork();
        // The child must close its own copy of the request pipe's writing end. Otherwise its read
        // would never see end of file once the parent closes out_, and the destructor would wait
        // for ever. It leaves by _exit, so it never returns into the test runner.
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Serve(toChild[0], toParent[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    // The order matters: closing the pipe gives the child end of file, which ends Serve, and only
    // then can waitpid return.
    ~Peer() {
        ::close(out_);
        ::close(in_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    // "open MODE PATH" -> handle or -error; "lock H OFFSET LENGTH" -> 1 or -error; "close H".
    int ask(const std::string& request) {
        // Exactly one request is outstanding at a time, and the call blocks for the answer. When
        // it returns, the peer's open, lock or close has therefore taken effect, and tests can
        // rely on that order without sleeping.
        std::string line = request + "\n";
        if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return -999;
        // A peer that has died closes its end, so the loop stops with nothing read and the result
        // is -999, which is none of the DOS codes expected here.
        std::string answer;
        char c;
        while (::read(in_, &c, 1) == 1 && c != '\n') answer += c;
        return answer.empty() ? -999 : std::stoi(answer);
    }
    pid_t pid() const { return pid_; }
    // For a caller that has already reaped the child. With pid_ at -1 the destructor skips its
    // wait; passing -1 on to waitpid would wait for any child at all.
    void forget() { pid_ = -1; }

  private:
    // Runs in the child and uses that process's own handle table, so its handle numbers mean
    // nothing to the parent. It gathers bytes up to a newline, carries out the request and writes
    // one line back, until end of file.
    static void Serve(int in, int out) {
        std::string line;
        char c;
        while (::read(in, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            std::istringstream words(line);
            line.clear();
            std::string verb;
            words >> verb;
            int result = 0;
            std::uint16_t error = 0;
            if (verb == "open") {
                // Read as an int because extracting into a uint8_t would take a single character:
                // "64" would give the code of '6'. The path ends at the first white space, so
                // paths sent here must contain none.
                int mode;
                std::string path;
                words >> mode >> path;
                result = Open(path, static_cast<std::uint8_t>(mode));
            } else if (verb == "lock") {
                int h;
                std::uint32_t offset, length;
                words >> h >> offset >> length;
                result =
                    DosFileLock(static_cast<std::int16_t>(h), offset, length, error) ? 1 : -error;
            } else if (verb == "close") {
                int h;
                words >> h;
                DosFileClose(static_cast<std::int16_t>(h));
            }
            std::string answer = std::to_string(result) + "\n";
            if (::write(out, answer.data(), answer.size()) < 0)
                return;
        }
    }
    // Stays -1 when there is no child to wait for.
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

// A kind from 0 to 11 names an open: kind / 4 picks the access and kind % 4 the sharing mode. Kind
// 6 gives write access with deny-read, 0x31. The order of both arrays must match the rows and
// columns of SharingRule.
constexpr std::uint8_t Accesses[] = {DosAccessRead, DosAccessWrite, DosAccessReadWrite};
constexpr std::uint8_t Shares[] = {DosShareDenyAll, DosShareDenyWrite, DosShareDenyRead,
                                   DosShareDenyNone};

// DOS's rule for a second open while a first is held: Y where it succeeds.
// Rows: the first open; columns: the second, in the same order.
//            R/DA R/DW R/DR R/DN W/DA W/DW W/DR W/DN RW/DA RW/DW RW/DR RW/DN
constexpr const char* SharingRule[12] = {
    "------------",  // R/DA
    "-Y-Y--------",  // R/DW
    "-----Y-Y----",  // R/DR
    "-Y-Y-Y-Y-Y-Y",  // R/DN
    "------------",  // W/DA
    "--YY--------",  // W/DW
    "------YY----",  // W/DR
    "--YY--YY--YY",  // W/DN
    "------------",  // RW/DA
    "---Y--------",  // RW/DW
    "-------Y----",  // RW/DR
    "---Y---Y---Y",  // RW/DN
};

TEST(DosSharing, EveryPairBetweenTwoProcessesFollowsTheDosRule) {
    TempDir dir;
    std::string path = dir.file("shared.dat");
    Put(path, "data");
    Peer peer;
    for (int first = 0; first < 12; ++first) {
        std::uint8_t firstMode = Accesses[first / 4] | Shares[first % 4];
        int held = Open(path, firstMode);
        ASSERT_GE(held, FirstDosHandle) << "first open " << first;
        for (int second = 0; second < 12; ++second) {
            // With first 1 and second 3, the parent holds read/deny-write (0x20) and the peer asks
            // for read/deny-none (0x40, sent as 64). Row 1, column 3 is Y, so that open must
            // succeed.
            std::uint8_t secondMode = Accesses[second / 4] | Shares[second % 4];
            int answer = peer.ask("open " + std::to_string(secondMode) + " " + path);
            bool expected = SharingRule[first][second] == 'Y';
            if (expected) {
                EXPECT_GE(answer, FirstDosHandle) << "first " << first << " second " << second;
                // The peer gives the handle back at once, so the next second open meets the
                // parent's hold alone.
                peer.ask("close " + std::to_string(answer));
            } else {
                EXPECT_EQ(answer, -DosErrorAccessDenied)
                    << "first " << first << " second " << second;
            }
        }
        DosFileClose(static_cast<std::int16_t>(held));
    }
    // The opens for writing among these pairs must not have truncated or changed the file.
    EXPECT_EQ(Contents(path), "data");
}

// Open-file-description locks belong to the open, not the process, so two handles of one process
// can conflict. Classic fcntl locks would let the second open through.
TEST(DosSharing, HandlesOfOneProcessAreHeldApartToo) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "x");
    int a = Open(path, DosAccessRead | DosShareDenyWrite);
    ASSERT_GE(a, FirstDosHandle);
    EXPECT_EQ(Open(path, DosAccessWrite | DosShareDenyNone), -DosErrorAccessDenied);
    int b = Open(path, DosAccessRead | DosShareDenyNone);
    EXPECT_GE(b, FirstDosHandle);
    DosFileClose(static_cast<std::int16_t>(b));
    DosFileClose(static_cast<std::int16_t>(a));
    // Deny-all for writing succeeds only if both earlier closes really released their sharing
    // modes.
    int c = Open(path, DosAccessWrite | DosShareDenyAll);
    EXPECT_GE(c, FirstDosHandle);
    DosFileClose(static_cast<std::int16_t>(c));
}

TEST(DosSharing, ACreateMeetingAHolderFailsAndTruncatesNothing) {
    TempDir dir;
    std::string path = dir.file("kept");
    Put(path, "precious");
    // The reader denies nothing itself. The create still fails because it opens in compatibility
    // mode, which counts as deny-all and so cannot coexist with any holder.
    int reader = Open(path, DosAccessRead | DosShareDenyNone);
    ASSERT_GE(reader, FirstDosHandle);
    std::uint16_t error = 0;
    EXPECT_EQ(DosFileCreate(path.c_str(), error), -1);
    EXPECT_EQ(error, DosErrorAccessDenied);
    // Truncating as part of the open itself would already have emptied the file here, before the
    // sharing check could refuse.
    EXPECT_EQ(Contents(path), "precious");
    DosFileClose(static_cast<std::int16_t>(reader));
    std::int16_t created = DosFileCreate(path.c_str(), error);
    EXPECT_GE(created, FirstDosHandle);
    EXPECT_EQ(Contents(path), "");
    DosFileClose(created);
}

// Several processes open one file in random modes; each, while it holds the file, checks the
// others that hold it too against the DOS rule.
TEST(DosSharing, StressOfSeveralProcessesShowsNoViolation) {
    constexpr int Processes = 6;
    constexpr int Rounds = 300;
    struct Board {
        std::atomic<int> mode[Processes];  // -1: not holding
        std::atomic<int> violations;
        std::atomic<int> opened;
    };
    // The mapping is shared across fork, so parent and children see the same board. Failures
    // recorded by EXPECT in a child would not reach the parent, which is why violations are
    // counted here instead.
    void* shared =
        ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* board = new (shared) Board{};
    // Zero would mean kind 0, read/deny-all, so the zeroed board must be set to -1 before any
    // child starts.
    for (auto& m : board->mode) m = -1;
    TempDir dir;
    std::string path = dir.file("busy");
    Put(path, "");
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Each process gets its own seed, so the sequences of modes differ between processes
            // but repeat from run to run; only the timing varies.
            unsigned seed = 12345u + static_cast<unsigned>(p);
            for (int r = 0; r < Rounds; ++r) {
                int kind = static_cast<int>(rand_r(&seed) % 12);
                int h = Open(path, Accesses[kind / 4] | Shares[kind % 4]);
                if (h < 0)
                    continue;
                // Posted only after the open succeeded, so a mode on the board is one really held.
                // Of two overlapping holders, the later to post can see the earlier one.
                board->mode[p] = kind;
                board->opened++;
                for (int q = 0; q < Processes; ++q) {
                    int other = board->mode[q];
                    if (q == p || other < 0)
                        continue;
                    // Which of the two opened first is unknown, so the pair is looked up both ways
                    // round.
                    if (SharingRule[other][kind] != 'Y' || SharingRule[kind][other] != 'Y')
                        board->violations++;
                }
                ::usleep(50);
                // Must come before the close. In the other order, another process could open the
                // file legitimately while the stale mode was still posted, and would count a false
                // violation.
                board->mode[p] = -1;
                DosFileClose(static_cast<std::int16_t>(h));
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(board->violations.load(), 0);
    // Guards against an empty success: if each open had failed, there would be no violations
    // either.
    EXPECT_GT(board->opened.load(), 0);
    ::munmap(shared, sizeof(Board));
}

TEST(DosSharing, AKilledHolderReleasesItsModeAndItsLocks) {
    TempDir dir;
    std::string path = dir.file("held");
    Put(path, std::string(100, 'x'));
    auto peer = std::make_unique<Peer>();
    int theirs =
        peer->ask("open " + std::to_string(DosAccessRead | DosShareDenyWrite) + " " + path);
    ASSERT_GE(theirs, FirstDosHandle);
    ASSERT_EQ(peer->ask("lock " + std::to_string(theirs) + " 10 20"), 1);

    // The peer denies writing, so read-write is refused, while the read-only open below is
    // compatible with its mode.
    EXPECT_EQ(Open(path, DosAccessReadWrite | DosShareDenyNone), -DosErrorAccessDenied);
    int mine = Open(path, DosAccessRead | DosShareDenyNone);
    ASSERT_GE(mine, FirstDosHandle);
    std::uint16_t error = 0;
    // The peer holds bytes 10 to 29 and this asks for 0 to 14, so they collide on 10 to 14.
    EXPECT_FALSE(DosFileLock(static_cast<std::int16_t>(mine), 0, 15, error));
    EXPECT_EQ(error, DosErrorLockViolation);

    ::kill(peer->pid(), SIGKILL);
    ::waitpid(peer->pid(), nullptr, 0);
    // The child was reaped just above, so the destructor must not wait for it again.
    peer->forget();
    peer.reset();

    // The same region that was refused is now granted, although the peer never unlocked or closed
    // anything: the system drops the locks when the process ends.
    EXPECT_TRUE(DosFileLock(static_cast<std::int16_t>(mine), 0, 15, error));
    DosFileClose(static_cast<std::int16_t>(mine));
    int writer = Open(path, DosAccessReadWrite | DosShareDenyAll);
    EXPECT_GE(writer, FirstDosHandle);
    DosFileClose(static_cast<std::int16_t>(writer));
}

// ---- region locks --------------------------------------------------------------------------

struct LockCase {
    const char* name;
    std::uint8_t firstMode;   // the handle that holds 100..199
    bool sameHandle;          // the second lock on the same handle, or on another one
    std::uint8_t secondMode;  // the other handle's mode
    std::uint32_t offset, length;
    // The DOS error code of the second lock; 0 means it must be granted.
    std::uint16_t expected;
};

TEST(DosRegionLocks, OverlapsAdjacencyAndReadOnlyHandles) {
    // The held region runs from 100 to 199, so offset 199 with length 1 hits its last byte, while
    // 90 with length 10 ends at 99 and 200 starts just past it. To fcntl a length of 0 means
    // everything to the end of the file, but here it must succeed and hold nothing.
    const LockCase cases[] = {
        {"overlap another handle", DosAccessReadWrite, false, DosAccessReadWrite, 150, 100, 33},
        {"overlap one's own region", DosAccessReadWrite, true, 0, 199, 1, 33},
        {"inside one's own region", DosAccessReadWrite, true, 0, 120, 10, 33},
        {"adjacent before, own", DosAccessReadWrite, true, 0, 90, 10, 0},
        {"adjacent after, another", DosAccessReadWrite, false, DosAccessReadWrite, 200, 10, 0},
        {"read-only holder is exclusive", DosAccessRead, false, DosAccessRead, 100, 1, 33},
        {"read-only against write-only", DosAccessRead, false, DosAccessWrite, 150, 10, 33},
        {"write-only against read-only", DosAccessWrite, false, DosAccessRead, 150, 10, 33},
        {"zero length holds nothing", DosAccessReadWrite, false, DosAccessReadWrite, 150, 0, 0},
    };
    TempDir dir;
    std::string path = dir.file("regions");
    Put(path, std::string(300, 'r'));
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        int first = Open(path, c.firstMode | DosShareDenyNone);
        ASSERT_GE(first, FirstDosHandle);
        std::uint16_t error = 0;
        ASSERT_TRUE(DosFileLock(static_cast<std::int16_t>(first), 100, 100, error));
        int second = c.sameHandle ? first : Open(path, c.secondMode | DosShareDenyNone);
        ASSERT_GE(second, FirstDosHandle);
        bool locked = DosFileLock(static_cast<std::int16_t>(second), c.offset, c.length, error);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(locked, c.expected == 0);
        if (second != first)
            DosFileClose(static_cast<std::int16_t>(second));
        // Closing drops the handle's regions and sharing mode, so each case starts with an
        // unlocked file.
        DosFileClose(static_cast<std::int16_t>(first));
    }
}

TEST(DosRegionLocks, UnlockNeedsTheExactRegionAndFreesIt) {
    TempDir dir;
    std::string path = dir.file("regions");
    Put(path, std::string(300, 'r'));
    auto a = static_cast<std::int16_t>(Open(path, DosAccessRead | DosShareDenyNone));
    auto b = static_cast<std::int16_t>(Open(path, DosAccessRead | DosShareDenyNone));
    std::uint16_t error = 0;
    ASSERT_TRUE(DosFileLock(a, 0, 50, error));
    // Plain fcntl would accept this and split the region, leaving 40 to 49 locked. DOS demands the
    // exact region, and the failed call must leave the whole of it held.
    EXPECT_FALSE(DosFileUnlock(a, 0, 40, error));
    EXPECT_EQ(error, DosErrorLockViolation);
    EXPECT_FALSE(DosFileUnlock(b, 0, 50, error));  // held by a, not by b
    EXPECT_EQ(error, DosErrorLockViolation);
    EXPECT_FALSE(DosFileUnlock(a, 60, 10, error));
    EXPECT_EQ(error, DosErrorLockViolation);
    EXPECT_TRUE(DosFileUnlock(a, 0, 50, error));
    EXPECT_EQ(error, 0);
    // Bytes 10 to 19 lie inside the region just released, so this shows that the lock itself is
    // gone and not only its entry in a's table.
    EXPECT_TRUE(DosFileLock(b, 10, 10, error));
    EXPECT_FALSE(DosFileUnlock(a, 0, 50, error));  // already given back
    DosFileClose(a);
    DosFileClose(b);
}

TEST(DosRegionLocks, TheRegionTableIsFixed) {
    TempDir dir;
    std::string path = dir.file("many");
    Put(path, "");
    auto h = static_cast<std::int16_t>(Open(path, DosAccessReadWrite | DosShareDenyNone));
    std::uint16_t error = 0;
    // The regions are 0-4, 10-14 and so on up to 150-154. The gaps keep them from overlapping, and
    // locking past the end of this empty file is allowed.
    for (int i = 0; i < MaxRegionsPerHandle; ++i)
        ASSERT_TRUE(DosFileLock(h, static_cast<std::uint32_t>(i * 10), 5, error));
    // Offset 1000 touches none of the held regions, so this 33 comes from the full table.
    // Unlocking one region frees a slot and the same request succeeds.
    EXPECT_FALSE(DosFileLock(h, 1000, 5, error));
    EXPECT_EQ(error, DosErrorLockViolation);
    EXPECT_TRUE(DosFileUnlock(h, 0, 5, error));
    EXPECT_TRUE(DosFileLock(h, 1000, 5, error));
    DosFileClose(h);
}

// ---- errors and the odd calls --------------------------------------------------------------

TEST(DosFiles, OpenFailuresGiveDosCodes) {
    TempDir dir;
    Put(dir.file("plain"), "p");
    // POSIX reports ENOENT both for a missing file and for a missing directory on the way to it,
    // yet DOS has separate codes, so the two have to be told apart after the failure.
    EXPECT_EQ(Open(dir.file("missing"), DosAccessRead), -DosErrorFileNotFound);
    EXPECT_EQ(Open(dir.file("nodir/missing"), DosAccessRead), -DosErrorPathNotFound);
    EXPECT_EQ(Open(dir.file("plain/below"), DosAccessRead), -DosErrorPathNotFound);
    // POSIX lets a directory be opened for reading, so this refusal cannot simply come from a
    // failed open.
    EXPECT_EQ(Open(dir.path(), DosAccessRead | DosShareDenyNone), -DosErrorAccessDenied);
    EXPECT_EQ(Open(dir.path(), DosAccessReadWrite), -DosErrorAccessDenied);
    // 3 is past the last access mode and 0x50 past the last sharing mode; both are rejected
    // although the file exists.
    EXPECT_EQ(Open(dir.file("plain"), 3), -DosErrorInvalidAccess);
    EXPECT_EQ(Open(dir.file("plain"), 0x50), -DosErrorInvalidAccess);
    std::uint16_t error = 0;
    EXPECT_EQ(DosFileCreate(dir.file("nodir/new").c_str(), error), -1);
    EXPECT_EQ(error, DosErrorPathNotFound);
    EXPECT_EQ(DosFileCreate(dir.path().c_str(), error), -1);
    EXPECT_EQ(error, DosErrorAccessDenied);
    // Valid handles run from 5 to 36, so 42 lies outside the table.
    EXPECT_EQ(DosFileRead(42, &error, 1, error), 0xFFFF);
    EXPECT_EQ(error, DosErrorInvalidHandle);
}

TEST(DosFiles, HandlesStartAtFiveAndTheTableHasAnEnd) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "");
    std::vector<std::int16_t> open;
    // Read with deny-none is compatible with itself, so only the table's size can stop these
    // opens. Handles must come out as 5, 6 and so on to 36.
    for (int i = 0; i < MaxOpenHandles; ++i) {
        int h = Open(path, DosAccessRead | DosShareDenyNone);
        ASSERT_EQ(h, FirstDosHandle + i);
        open.push_back(static_cast<std::int16_t>(h));
    }
    EXPECT_EQ(Open(path, DosAccessRead | DosShareDenyNone), -DosErrorTooManyOpenFiles);
    for (std::int16_t h : open) DosFileClose(h);
    // With the table emptied, the lowest handle is given out again.
    EXPECT_EQ(Open(path, DosAccessRead | DosShareDenyNone), FirstDosHandle);
    DosFileClose(FirstDosHandle);
}

TEST(DosFiles, HandlesAreNotInheritedAcrossExec) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "");
    auto h = static_cast<std::int16_t>(Open(path, DosAccessRead | DosShareDenyNone));
    // The descriptor behind the handle is the lowest one the system gave out.
    int probe = ::dup(0);
    ::close(probe);
    // No exec is run. The loop finds descriptors whose /proc/self/fd link names the test file and
    // checks that each carries the close-on-exec flag.
    bool anyInheritable = false;
    for (int fd = 3; fd < probe + 64; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        // readlink adds no terminating zero; the zeroed array and the length one short of its size
        // keep the result a proper string.
        char link[256] = {};
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (flags >= 0 && ::readlink(proc.c_str(), link, sizeof link - 1) > 0 && path == link)
            anyInheritable |= (flags & FD_CLOEXEC) == 0;
    }
    EXPECT_FALSE(anyInheritable);
    DosFileClose(h);
}

TEST(DosFiles, ZeroLengthWriteSetsTheLengthToThePosition) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, std::string(100, 'a'));
    auto h = static_cast<std::int16_t>(Open(path, DosAccessReadWrite | DosShareDenyNone));
    // Starts non-zero, so the 0 checked below has to be set by the calls.
    std::uint16_t error = 7;
    EXPECT_EQ(DosFileSeek(h, 10, 0, error), 10u);
    EXPECT_EQ(DosFileWrite(h, "", 0, error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Contents(path), std::string(10, 'a'));
    // Position 40 lies past the end of the 10-byte file, so the empty write extends it by 30 zero
    // bytes.
    EXPECT_EQ(DosFileSeek(h, 40, 0, error), 40u);
    EXPECT_EQ(DosFileWrite(h, "", 0, error), 0);
    EXPECT_EQ(Contents(path), std::string(10, 'a') + std::string(30, '\0'));
    EXPECT_EQ(DosFileSeek(h, 0, 2, error), 40u);
    // Origin 1 reads the offset as signed, so the wrapped value moves back 5, from 40 to 35. The
    // next seek would land at -15, before the start, and fails.
    EXPECT_EQ(DosFileSeek(h, static_cast<std::uint32_t>(-5), 1, error), 35u);
    EXPECT_EQ(DosFileSeek(h, static_cast<std::uint32_t>(-50), 1, error), 0xFFFFFFFFu);
    EXPECT_EQ(error, DosErrorSeek);
    EXPECT_EQ(DosFileSeek(h, 0, 3, error), 0xFFFFFFFFu);
    EXPECT_EQ(error, DosErrorInvalidFunction);
    DosFileClose(h);
}

TEST(DosFiles, WritingAReadOnlyHandleIsAccessDenied) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "abc");
    auto h = static_cast<std::int16_t>(Open(path, DosAccessRead | DosShareDenyNone));
    std::uint16_t error = 0;
    EXPECT_EQ(DosFileWrite(h, "x", 1, error), 0xFFFF);
    EXPECT_EQ(error, DosErrorAccessDenied);
    // An empty write would change the file's length, so it needs write access just as writing data
    // does.
    EXPECT_EQ(DosFileWrite(h, "", 0, error), 0xFFFF);
    EXPECT_EQ(error, DosErrorAccessDenied);
    EXPECT_EQ(Contents(path), "abc");
    DosFileClose(h);
}

TEST(DosErrors, ErrnoMap) {
    const std::pair<int, std::uint16_t> map[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},  {EMFILE, 4},  {ENFILE, 4},
        {EACCES, 5}, {EPERM, 5},   {EROFS, 5},        {EISDIR, 5}, {ETXTBSY, 5}, {EBADF, 6},
        {ENOMEM, 8}, {EAGAIN, 5},  {EEXIST, 80},      {EIO, 5},    {0, 0},
    };
    // Several errno values share one code, such as 5 for EACCES, EROFS and EISDIR, so the errno
    // cannot be recovered from it. 0 maps to 0. The streamed errnum names the failing pair.
    for (auto [errnum, code] : map) EXPECT_EQ(DosErrorOf(errnum), code) << errnum;
}

// ---- through the seam ----------------------------------------------------------------------

TEST(DosFilesSeam, InterruptedCallsAreAskedAgain) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "hello");
    TestFileSystem fs;
    fs.interruptNext = 2;
    int h = Open(path, DosAccessReadWrite | DosShareDenyNone);
    ASSERT_GE(h, FirstDosHandle);
    char got[5];
    std::uint16_t error = 0;
    fs.interruptNext = 3;
    EXPECT_EQ(DosFileRead(static_cast<std::int16_t>(h), got, 5, error), 5);
    EXPECT_EQ(std::string(got, 5), "hello");
    fs.interruptNext = 2;
    EXPECT_EQ(DosFileWrite(static_cast<std::int16_t>(h), "!!", 2, error), 2);
    EXPECT_EQ(error, 0);
    DosFileClose(static_cast<std::int16_t>(h));
    // The read left the position at 5, so the two bytes follow the text exactly once; a repeated
    // call must neither lose nor double data.
    EXPECT_EQ(Contents(path), "hello!!");
}

TEST(DosFilesSeam, ShortReadsAreJoinedAndAFullDiskIsAShortCount) {
    TempDir dir;
    std::string path = dir.file("f");
    Put(path, "0123456789");
    TestFileSystem fs;
    fs.readAtMost = 3;
    auto h = static_cast<std::int16_t>(Open(path, DosAccessReadWrite | DosShareDenyNone));
    char got[16];
    std::uint16_t error = 0;
    // With at most 3 bytes per underlying read, the ten bytes need several reads. The call goes on
    // until the end of the file and returns 10 of the 16 asked for.
    EXPECT_EQ(DosFileRead(h, got, 16, error), 10);
    EXPECT_EQ(std::string(got, 10), "0123456789");
    EXPECT_EQ(DosFileRead(h, got, 16, error), 0);
    EXPECT_EQ(error, 0);
    fs.spaceLeft = 4;
    // Only "abcd" fits in the space left. The short count is the sole sign of a full disk, so
    // callers must compare it with what they asked for; the next write gives 0, again without an
    // error.
    EXPECT_EQ(DosFileWrite(h, "abcdefgh", 8, error), 4);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(DosFileWrite(h, "ijk", 3, error), 0);
    EXPECT_EQ(error, 0);
    DosFileClose(h);
    EXPECT_EQ(Contents(path), "0123456789abcd");
}

TEST(DosFilesSeam, WithoutOfdLocksTheCompanionFileHoldsModesAndRegions) {
    TempDir dir;
    // Only a path is formed here; the directory does not exist yet and is left to the code under
    // test to create.
    std::string locks = dir.file("locks");
    std::string path = dir.file("f");
    Put(path, std::string(50, 'c'));
    ::setenv(LockDirectoryVariable, locks.c_str(), 1);
    {
        TestFileSystem fs;
        // Locks on the data file are refused while those inside the lock directory work, which
        // forces the companion file into use.
        fs.refuseLocksOutside = locks;
        auto a = static_cast<std::int16_t>(Open(path, DosAccessWrite | DosShareDenyWrite));
        ASSERT_GE(a, FirstDosHandle);
        EXPECT_TRUE(DosFileUsesCompanion(a));
        // The holder denies writing, so read-write fails. Read with deny-none passes next, so the
        // companion file follows the same sharing table as locks on the file itself.
        EXPECT_EQ(Open(path, DosAccessReadWrite | DosShareDenyNone), -DosErrorAccessDenied);
        auto b = static_cast<std::int16_t>(Open(path, DosAccessRead | DosShareDenyNone));
        ASSERT_GE(b, FirstDosHandle);
        std::uint16_t error = 0;
        EXPECT_TRUE(DosFileLock(a, 0, 10, error));
        EXPECT_FALSE(DosFileLock(b, 5, 10, error));
        EXPECT_EQ(error, DosErrorLockViolation);
        // No unlock is called: closing a must release its region 0 to 9 in the companion file too,
        // so that b can take 5 to 14.
        DosFileClose(a);
        EXPECT_TRUE(DosFileLock(b, 5, 10, error));
        DosFileClose(b);
    }
    ::unsetenv(LockDirectoryVariable);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    std::ostringstream name;
    // Device and inode in hex identify the file itself, so different paths to one file lead to one
    // lock file. Both handles are closed by now, so the companion file outlives its users.
    name << locks << "/" << std::hex << info.st_dev << "-" << info.st_ino << ".lck";
    EXPECT_TRUE(std::filesystem::exists(name.str())) << name.str();
}

}  // namespace
}  // namespace platform
