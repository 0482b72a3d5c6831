#include "host/transfers/program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>

#include "host/base/clock.h"
#include "host/base/descriptor.h"
#include "host/connections/transfer_link.h"
#include "host/node/signals.h"

namespace doorhost {
namespace {

using Clock = std::chrono::steady_clock;

// A program stopped for the caller's time, an upload's size or the sysop gets this long after
// SIGTERM to cancel the caller's program before SIGKILL.
constexpr auto Grace = std::chrono::seconds(2);
// After a hang-up the node ends within a second: a program that had just finished gets this
// long to exit on its own, then SIGTERM, then this long again before SIGKILL (lrzsz waits on
// its line as it ends: a line that nobody reads keeps it there).
constexpr auto HangUpGrace = std::chrono::milliseconds(200);
constexpr std::size_t StderrKept = 2048;
// After a transfer the caller's program may still be reading or sending the protocol's last
// bytes ("OO", a repeated ZFIN): unless they are seen, the line must be quiet for three round
// trips (within the protocol's bounds) before the session writes or reads keys again, or the
// summary is swallowed and "OO" taken for keys. Without a round trip seen, this long.
constexpr auto UnknownQuiet = std::chrono::milliseconds(500);
// lrzsz's rz takes our closing "OO" in one read of as much as has come, so that whatever came
// with it is lost, and as it ends it flushes its terminal's input (tcflush): what the session
// writes must reach the caller after his rz has ended. It is written three of his line's round
// trips after the "OO" (the spacing of the writes survives the line), and never sooner than
// this, for his program to end on a busy machine (2 ms lost a summary at a load of 40).
constexpr auto EndedAtLeast = std::chrono::milliseconds(10);
constexpr auto SettleAtMost = std::chrono::seconds(3);
// The child's status when it could not become the program; the parent goes by the exec pipe,
// as lrzsz exits 127 of its own.
constexpr int ExecFailed = 127;
// How often the run loop looks at the clock and the upload when nothing wakes it.
constexpr auto Tick = std::chrono::milliseconds(100);
constexpr const char* HangUp = "hang-up";
// The hold of an answer to a request asked again doubles this many times at most.
constexpr int MostHoldDoublings = 5;
constexpr Clock::time_point Never = Clock::time_point::max();

// What the process has written so far, by the kernel's count (wchar of /proc/PID/io, taken as
// each write returns); 0 when it cannot be read.
std::uint64_t BytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

std::chrono::milliseconds Milliseconds(Clock::duration d) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(d), std::chrono::milliseconds(0));
}

// Where the run finds its program has ended: a pidfd, readable once it has, or where the
// kernel has none (before 5.3, or a seccomp filter), a pipe that SIGCHLD writes to.
std::atomic<int> childPipe{-1};

void NoteChild(int) {
    int saved = errno;
    if (int fd = childPipe.load(); fd >= 0) [[maybe_unused]]
        ssize_t n = ::write(fd, "c", 1);
    errno = saved;
}

class ChildEnd {
  public:
    explicit ChildEnd(pid_t pid) {
        fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (fd_.get() >= 0)
            return;
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
            return;  // found on the first turn and at every tick then
        fd_.reset(p[0]);
        pipeWrite_.reset(p[1]);
        childPipe.store(p[1]);
        struct sigaction action {};
        action.sa_handler = NoteChild;
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        ::sigemptyset(&action.sa_mask);
        handled_ = ::sigaction(SIGCHLD, &action, &old_) == 0;
    }
    ~ChildEnd() {
        if (handled_)
            ::sigaction(SIGCHLD, &old_, nullptr);
        childPipe.store(-1);
    }
    ChildEnd(const ChildEnd&) = delete;
    ChildEnd& operator=(const ChildEnd&) = delete;

    int fd() const { return fd_.get(); }
    // What poll() said of fd(): time to ask for the status.
    void drain() const {
        if (pipeWrite_.get() < 0)
            return;
        char buffer[64];
        while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
        }
    }
    // Without either, the status is asked for on every turn.
    bool blind() const { return fd_.get() < 0; }

  private:
    Descriptor fd_;
    Descriptor pipeWrite_;
    struct sigaction old_ {};
    bool handled_ = false;
};

class Exec final : public ProgramStarter {
  public:
    void start(char* const argv[], int) const override { ::execvp(argv[0], argv); }
};

class Run {
  public:
    Run(Connection& connection, const Protocol& protocol, const ProgramCall& call,
        std::optional<Clock::time_point> deadline, const ProgramStarter& starter)
        : connection_(connection),
          protocol_(protocol),
          call_(call),
          deadline_(deadline),
          starter_(starter) {}

    ProgramEnding operator()() {
        if (!start())
            return ending_;
        watchUntilEnded();
        takeLastWords();
        judgeStatus();
        leaveTheLine();
        return ending_;
    }

  private:
    bool notRun(const std::string& why) {
        ending_.kind = ProgramEnding::NotRun;
        ending_.reason = why;
        return false;
    }

    // Forks and execs the program on the link; false (NotRun) when it cannot become the
    // program. The child writes its errno to the exec pipe then; the exec closes it, so an
    // end of file there is a program that runs.
    bool start() {
        int errPipe[2];
        int execPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0)
            return notRun(std::strerror(errno));
        errRead_.reset(errPipe[0]);
        Descriptor errWrite(errPipe[1]);
        if (::pipe2(execPipe, O_CLOEXEC) != 0)
            return notRun(std::strerror(errno));
        Descriptor execRead(execPipe[0]);
        Descriptor execWrite(execPipe[1]);
        link_ = connection_.openTransferLink();
        if (link_ == nullptr)
            return notRun(std::string("no line for the program: ") + std::strerror(errno));
        TransferLink::Ends ends = link_->program();
        link_->watchLine(call_.watcher);
        // The program's own line, kept to cancel on when it ends midway: the cancel then
        // reaches the caller as its last output would (through the relay).
        line_.reset(::fcntl(ends.out, F_DUPFD_CLOEXEC, 3));

        // Everything the child needs is made before fork: it only calls async-signal-safe
        // functions.
        std::vector<char*> argv;
        for (const std::string& a : call_.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::string dir = call_.cwd.string();
        pid_ = ::fork();
        if (pid_ == 0)
            becomeTheProgram(argv, dir, ends, errPipe[1], execPipe[1]);
        errWrite.reset();
        execWrite.reset();
        if (pid_ < 0)
            return notRun(std::strerror(errno));
        int execError = 0;
        ssize_t told = 0;
        do told = ::read(execRead.get(), &execError, sizeof execError);
        while (told < 0 && errno == EINTR);
        if (told > 0) {
            ::waitpid(pid_, nullptr, 0);
            return notRun(std::strerror(execError));
        }
        child_ = std::make_unique<ChildEnd>(pid_);
        link_->started();
        return true;
    }

    [[noreturn]] void becomeTheProgram(std::vector<char*>& argv, const std::string& dir,
                                       TransferLink::Ends ends, int err, int exec) const {
        auto fail = [&] {
            int error = errno;
            [[maybe_unused]] ssize_t told = ::write(exec, &error, sizeof error);
            ::_exit(ExecFailed);
        };
        // Out of the way of 0, 1 and 2 first, whatever numbers the connection has.
        int in = ::fcntl(ends.in, F_DUPFD_CLOEXEC, 10);
        int out = ::fcntl(ends.out, F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            fail();
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            fail();
        if (call_.fileSizeLimit) {
            auto cap = static_cast<rlim_t>(*call_.fileSizeLimit);
            rlimit limit{cap, cap};
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::setrlimit(RLIMIT_CORE, &noCore);
            // A write past the cap ends the program with SIGXFSZ, which says why; lrzsz does
            // not survive EFBIG cleanly.
            ::signal(SIGXFSZ, SIG_DFL);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        for (int fd : call_.inherited)
            if (::fcntl(fd, F_SETFD, 0) != 0)
                fail();
        starter_.start(argv.data(), exec);
        fail();
        ::_exit(ExecFailed);
    }

    // False at the end of the program's error output.
    bool keepStderr() {
        char buffer[512];
        ssize_t n = ::read(errRead_.get(), buffer, sizeof buffer);
        if (n <= 0)
            return false;
        std::string& tail = ending_.stderrTail;
        tail.append(buffer, static_cast<std::size_t>(n));
        if (tail.size() > StderrKept)
            tail.erase(0, tail.size() - StderrKept);
        return true;
    }

    // A program that ends by itself within the grace is not stopped: its status decides.
    void stop(const std::string& reason, Clock::duration after) {
        auto now = Now();
        if (reason == HangUp) {
            killGrace_ = HangUpGrace;
            if (killAt_ != Never)  // already asked to end for another reason
                killAt_ = std::min(killAt_, now + HangUpGrace);
        }
        if (killAt_ != Never || termAt_ <= now + after)
            return;
        stopReason_ = reason;
        termAt_ = now + after;
    }

    // True once the program has ended (or its status is lost).
    bool ended() {
        pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_)
            return true;
        if (done < 0 && errno != EINTR) {
            lost_ = true;
            return true;
        }
        return false;
    }

    // An upload is watched as it arrives: a second file, or more than the cap in all, ends it
    // at once rather than when the disk is full. The loop turns for every chunk the relay
    // moves; the directory is looked at only so often.
    void watchTheUpload(Clock::time_point now) {
        if (!call_.fileSizeLimit || call_.cwd.empty() || now < nextInspection_)
            return;
        nextInspection_ = now + Tick;
        UploadEntries so_far = InspectUpload(call_.cwd);
        if (so_far.count > 1 || so_far.total > *call_.fileSizeLimit)
            stop(so_far.count > 1 ? "more than one file was sent" : "the upload is too large",
                 Clock::duration::zero());
    }

    void watchTheNodeAndTheTime(Clock::time_point now) {
        if (int pending = PendingSignal(); pending != 0) {
            callerGone_ = callerGone_ || pending == SIGHUP;
            stop(callerGone_ ? HangUp : "the session was stopped", Clock::duration::zero());
        }
        if (deadline_ && now >= *deadline_)
            stop("the caller's time is up", Clock::duration::zero());
    }

    void endTheProgramWhenDue(Clock::time_point now) {
        if (now >= termAt_) {
            ::kill(pid_, SIGTERM);
            ending_.kind = ProgramEnding::Stopped;
            ending_.reason = stopReason_;
            termAt_ = Never;
            killAt_ = now + killGrace_;
        }
        if (now >= killAt_) {
            ::kill(pid_, SIGKILL);
            killAt_ = Never;
        }
    }

    // Waits for the program's end, its words, the caller or the link, at most a tick; true
    // when the program's end may have come.
    bool waitAndMove(Clock::time_point now) {
        fds_.assign(1, {errRead_.get(), POLLIN, 0});
        fds_.push_back({child_->fd(), POLLIN, 0});
        link_->watch(fds_);
        Clock::time_point until = std::min({now + Tick, termAt_, killAt_});
        if (heldUntil_ > now)
            until = std::min(until, heldUntil_);
        bool maybeEnded = child_->blind();
        if (Poll(fds_.data(), fds_.size(), Milliseconds(until - now)) > 0) {
            if (fds_[0].revents != 0 && !keepStderr())
                errRead_.reset();  // the program closed it; keep waiting for its exit
            if (fds_[1].revents != 0) {
                child_->drain();
                maybeEnded = true;
            }
            link_->pump(std::span(fds_).subspan(2));
        }
        return maybeEnded;
    }

    // A caller who stopped reading blocks the program for good: he is as gone as one who hung
    // up.
    void watchTheCaller() {
        if (Now() >= nextWriteCount_) {
            programWrote_ = BytesWritten(pid_);
            nextWriteCount_ = Now() + Tick;
        }
        link_->tick(programWrote_);
        if (link_->hungUp() && !hangUpSeen_) {
            hangUpSeen_ = true;
            stop(HangUp, HangUpGrace);
        }
    }

    void watchUntilEnded() {
        // A program that ended before its end could be watched is found on the first turn.
        for (bool maybeEnded = true; !(maybeEnded && ended());) {
            auto now = Now();
            watchTheUpload(now);
            watchTheNodeAndTheTime(now);
            endTheProgramWhenDue(now);
            maybeEnded = waitAndMove(now);
            watchTheCaller();
            holdTheAnswerToARequest();
            answerALostBatchEnd();
            if (call_.turn)
                call_.turn(programWrote_);
        }
    }

    // lrzsz's rb asks for each header with "C" and at once flushes its input (purgeline): on
    // a pty (zssh's, hooking rb on its telnet's) a header that is back before the flush is
    // thrown away, and rb asks again ten seconds later, which the batch's end may not survive.
    // The answer to a request waits a little, longer each time he asks again, so that it
    // comes after his flush.
    void holdTheAnswerToARequest() {
        const Protocol::BatchEnd& end = protocol_.batchEnd;
        std::uint64_t came = link_->callerBytes();
        if (end.askedHold.count() <= 0 || end.asked.empty() || came == callerBytesSeen_)
            return;
        callerBytesSeen_ = came;
        std::string_view caller = link_->callerTail();
        int asks = 0;
        for (; caller.ends_with(end.asked) && asks < MostHoldDoublings + 1; ++asks)
            caller.remove_suffix(end.asked.size());
        if (asks == 0)
            return;
        heldUntil_ = Now() + end.askedHold * (1 << (asks - 1));
        link_->holdUntil(heldUntil_);
    }

    // The caller's receiver answers the empty header that ends a YMODEM batch and ends at
    // once; lrzsz's rb then drains and flushes its line, and on a pty (zssh's, hooking rb on
    // its telnet) the flush throws its answer away unless the telnet client read it first.
    // Every file was acknowledged by then, yet sb would send the header again for a minute and
    // fail: a header left unanswered by a quiet line is answered here for him. Once his
    // program asked for it, what else he sends only restarts the quiet: a NAK or "C" asks for
    // it again (and sb sends it again), anything else is his terminal's (zssh passes on keys
    // the caller pressed meanwhile once rb has ended). sb takes such bytes for noise and then
    // heeds nothing but a NAK or "C" until a minute of silence: it is asked for the header
    // again first, and the answer is already there when it has sent it.
    void answerALostBatchEnd() {
        const Protocol::BatchEnd& end = protocol_.batchEnd;
        if (end.start.empty() || ending_.batchEndAnswered)
            return;
        std::string_view program = link_->programTail();
        if (program.size() < end.size ||
            !program.substr(program.size() - end.size).starts_with(end.start)) {
            batchEndSeen_ = false;
            return;
        }
        std::uint64_t came = link_->callerBytes();
        if (!batchEndSeen_) {
            // Only the block his program asked for is the end: a data block may begin so too.
            batchEndSeen_ = true;
            batchEndAsked_ = link_->callerTail().ends_with(end.asked);
            batchEndNoise_ = false;
            batchEndSince_ = Now();
            callerAtBatchEnd_ = came;
            return;
        }
        if (!batchEndAsked_)
            return;
        if (came != callerAtBatchEnd_) {
            batchEndSince_ = Now();
            callerAtBatchEnd_ = came;
            batchEndNoise_ = true;
            return;
        }
        if (Now() - batchEndSince_ < quiet())
            return;
        if (batchEndNoise_)
            link_->answerProgram(end.again);
        link_->answerProgram(end.answer);
        ending_.batchEndAnswered = true;
    }

    // What the program wrote just before it ended.
    void takeLastWords() {
        for (pollfd p{errRead_.get(), POLLIN, 0}; errRead_.get() >= 0 && Poll(&p, 1, {}) > 0;)
            if (!keepStderr())
                break;
    }

    void judgeStatus() {
        if (lost_) {
            ending_.kind = ProgramEnding::Lost;
        } else if (ending_.kind != ProgramEnding::Stopped) {
            if (WIFSIGNALED(status_)) {
                ending_.kind = ProgramEnding::Signalled;
                ending_.code = WTERMSIG(status_);
            } else {
                ending_.kind = WIFEXITED(status_) ? ProgramEnding::Exited : ProgramEnding::Lost;
                ending_.code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 0;
            }
        }
    }

    // A program that did not end well may leave the caller's program in the protocol, waiting
    // a minute for what never comes, and the door's screen would be drawn on it; a status of
    // 127 is lrzsz's own. One that never ran left nothing to wait for.
    void leaveTheLine() {
        link_->programEnded();
        bool unfinished = ending_.kind != ProgramEnding::Exited || ending_.code != 0;
        callerGone_ = callerGone_ || link_->hungUp();
        ending_.callerGone = callerGone_;
        if (unfinished && !callerGone_ && line_.get() >= 0)
            cancel();
        // Until now the program's end of the link was still open here.
        line_.reset();
        // Nobody is there to wait for after a hang-up: the session ends at once.
        if (!callerGone_)
            settle();
        link_.reset();
    }

    // Writes the protocol's cancel on the program's end of the link.
    void cancel() {
        std::string_view left = protocol_.cancel;
        auto giveUp = Now() + SettleAtMost;
        // The link goes on moving what it holds meanwhile: what the program wrote last goes
        // first, and a caller whose program is blocked sending is read.
        for (auto now = Now(); !left.empty() && now < giveUp; now = Now()) {
            fds_.assign(1, {line_.get(), POLLOUT, 0});
            link_->watch(fds_);
            int ready = Poll(fds_.data(), fds_.size(), Milliseconds(giveUp - now));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds_[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return;
            if (fds_[0].revents & POLLOUT) {
                ssize_t n = ::write(line_.get(), left.data(), left.size());
                if (n > 0)
                    left.remove_prefix(static_cast<std::size_t>(n));
                else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    return;
            }
            link_->pump(std::span(fds_).subspan(1));
            if (link_->hungUp())
                return;
        }
    }

    Clock::duration quiet() const {
        std::optional<Clock::duration> trip = link_->roundTrip();
        if (!trip)
            return UnknownQuiet;
        return std::clamp<Clock::duration>(3 * *trip, protocol_.quietAtLeast,
                                           protocol_.quietAtMost);
    }

    // How long the caller's program takes to read our last bytes, or send his, and end: see
    // EndedAtLeast.
    // Not knowing his line, the protocol's least quiet.
    Clock::duration readTime() const {
        std::optional<Clock::duration> trip = link_->roundTrip();
        if (!trip)
            return protocol_.quietAtLeast;
        return std::clamp<Clock::duration>(3 * *trip, EndedAtLeast, protocol_.quietAtMost);
    }

    // The protocol's last bytes have gone by both ways: nothing more of it comes, but the
    // caller's program still has to read ours (when they were the last) and end, and what the
    // session writes meanwhile it would swallow: lrzsz's sz flushes its input as it ends just
    // after its closing "OO", as rz does.
    bool protocolDone() const {
        if (!link_->drained())
            return false;
        std::string_view caller = link_->callerTail();
        if (!protocol_.callerLast.empty() && caller.ends_with(protocol_.callerLast))
            return true;
        if (!protocol_.callerFinish.empty() &&
            caller.find(protocol_.callerFinish) != std::string_view::npos &&
            link_->programTail().ends_with(protocol_.programLast))
            return true;
        return false;
    }

    // Takes what the caller's program still sends as it ends, and lets what ours wrote last
    // reach him.
    void settle() {
        auto giveUp = Now() + SettleAtMost;
        Clock::duration wait = quiet();
        auto quietUntil = Now() + wait;
        std::optional<Clock::time_point> readBy;
        for (auto now = Now(); now < giveUp && (now < quietUntil || !link_->drained());
             now = Now()) {
            if (readBy && now >= *readBy)
                return;
            if (!readBy && protocolDone()) {
                readBy = now + readTime();
                quietUntil = std::min(quietUntil, *readBy);
                continue;
            }
            // Once quiet, what the program wrote last may still be on its way to the caller.
            auto until = now < quietUntil ? std::min(quietUntil, giveUp) : giveUp;
            fds_.clear();
            link_->watch(fds_);
            int ready = Poll(fds_.data(), fds_.size(), Milliseconds(until - now));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            link_->pump(fds_);
            if (link_->hungUp())
                return;  // the session finds it on its next read
            if (link_->takeActivity())
                quietUntil = Now() + wait;
        }
    }

    Connection& connection_;
    const Protocol& protocol_;
    const ProgramCall& call_;
    std::optional<Clock::time_point> deadline_;
    const ProgramStarter& starter_;
    ProgramEnding ending_;
    std::unique_ptr<TransferLink> link_;
    Descriptor errRead_;
    Descriptor line_;
    pid_t pid_ = -1;
    std::unique_ptr<ChildEnd> child_;
    std::vector<pollfd> fds_;
    int status_ = 0;
    bool lost_ = false;  // no status to be had: never taken for success
    std::string stopReason_;
    // Plain values rather than optionals: GCC's -O2 takes an unset optional for uninitialised.
    Clock::time_point termAt_ = Never;
    Clock::time_point killAt_ = Never;
    Clock::duration killGrace_ = Grace;
    bool hangUpSeen_ = false;
    bool callerGone_ = false;
    Clock::time_point nextInspection_ = Now();
    // Read once a tick: the loop turns for every chunk the relay moves.
    std::uint64_t programWrote_ = 0;
    Clock::time_point nextWriteCount_ = Now();
    // The caller's bytes when a request was last looked for, and until when its answer waits.
    std::uint64_t callerBytesSeen_ = 0;
    Clock::time_point heldUntil_{};
    // Whether the program's last block is its batchEnd, whether the caller's program asked for
    // it, and since when the caller sent nothing (his bytes then).
    bool batchEndSeen_ = false;
    bool batchEndAsked_ = false;
    bool batchEndNoise_ = false;  // the caller sent something since
    Clock::time_point batchEndSince_ = Never;
    std::uint64_t callerAtBatchEnd_ = 0;
};

}  // namespace

const ProgramStarter& ExecStarter() {
    static const Exec exec;
    return exec;
}

ProgramEnding RunProgram(Connection& connection, const Protocol& protocol, const ProgramCall& call,
                         std::optional<Clock::time_point> deadline, CallerChannel& channel,
                         const ProgramStarter& starter) {
    std::string command;
    for (const std::string& word : call.arguments) command += (command.empty() ? "" : " ") + word;
    channel.debugNote("runs " + command);
    ProgramEnding ending = Run(connection, protocol, call, deadline, starter)();
    if (ending.batchEndAnswered)
        channel.note("the caller's answer to the end of the " + std::string(protocol.title) +
                     " batch never came: taken as given, every file having been acknowledged");
    if (std::string last = LastLine(ending.stderrTail); !last.empty() && !call.arguments.empty())
        channel.note(call.arguments[0] + ": " + last);
    return ending;
}

UploadEntries InspectUpload(const std::filesystem::path& dir) {
    UploadEntries entries;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        ++entries.count;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            ++entries.regular;
            entries.largest = std::max(entries.largest, static_cast<std::uint64_t>(st.st_size));
            entries.total += static_cast<std::uint64_t>(st.st_size);
        }
        if (entries.count == 1)
            entries.first = dir / name;
    }
    ::closedir(d);
    return entries;
}

std::string LastLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.find_last_of("\r\n", end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = text.substr(start, end - start);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos)
            return line.substr(first, line.find_last_not_of(' ') - first + 1);
        end = start == 0 ? 0 : start - 1;
    }
    return {};
}

std::string Describe(const ProgramEnding& ending, const std::string& program) {
    std::string text;
    if (ending.kind == ProgramEnding::Stopped)
        text = program + " stopped: " + ending.reason;
    else if (ending.kind == ProgramEnding::Signalled)
        text = program + " ended by signal " + std::to_string(ending.code);
    else if (ending.kind == ProgramEnding::NotRun)
        text = "cannot run " + program + ": " + ending.reason;
    else if (ending.kind == ProgramEnding::Lost)
        text = program + " ended, its exit status lost";
    else
        text = program + " exit status " + std::to_string(ending.code);
    std::string last = LastLine(ending.stderrTail);
    if (!last.empty())
        text += " (" + last + ")";
    return text;
}

}  // namespace doorhost
