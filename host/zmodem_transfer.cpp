#include "host/zmodem_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <system_error>

#include "host/descriptor.h"
#include "host/exit_removals.h"
#include "host/private_directory.h"
#include "host/signals.h"

namespace doorhost {
namespace fs = std::filesystem;
using Clock = ZmodemTransfer::Clock;

namespace {

// A program that has finished gets this long to exit on its own after a hang-up, and this
// long again after SIGTERM before SIGKILL.
constexpr auto Grace = std::chrono::seconds(2);
constexpr std::size_t StderrKept = 2048;
// After a transfer the caller's program is still reading or sending the protocol's last
// bytes ("OO", a repeated ZFIN): the line must be quiet this long before the session writes
// or reads keys again, or the summary is swallowed and "OO" taken for keys.
constexpr auto Quiet = std::chrono::milliseconds(500);
constexpr auto SettleAtMost = std::chrono::seconds(3);
// The child's status when it could not become the program; the parent goes by the exec pipe,
// as lrzsz exits 127 of its own.
constexpr int ExecFailed = 127;
// lrzsz's own cancel (its canit()): CANs that the caller's program takes for an abort, then as
// many backspaces to take them off a screen that shows them.
constexpr std::string_view Cancel =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18"
    "\b\b\b\b\b\b\b\b\b\b";
// How often the run loop looks at the clock and the upload when nothing wakes it.
constexpr auto Tick = std::chrono::milliseconds(100);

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

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    std::size_t cut = trimmed.find_last_of("\r\n");
    std::string line = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
}

std::string Describe(const ZmodemTransfer::Run& run, const std::string& program) {
    std::string text;
    if (run.ending == ZmodemTransfer::Run::Stopped)
        text = program + " stopped: " + run.reason;
    else if (run.ending == ZmodemTransfer::Run::Signalled)
        text = program + " ended by signal " + std::to_string(run.code);
    else if (run.ending == ZmodemTransfer::Run::NotRun)
        text = "cannot run " + program + ": " + run.reason;
    else if (run.ending == ZmodemTransfer::Run::Lost)
        text = program + " ended, its exit status lost";
    else
        text = program + " exit status " + std::to_string(run.code);
    std::string last = LastLine(run.stderrTail);
    if (!last.empty())
        text += " (" + last + ")";
    return text;
}

struct Entries {
    std::size_t count = 0;
    std::size_t regular = 0;
    std::uint64_t largest = 0;
    std::uint64_t total = 0;
    fs::path first;
};

Entries Inspect(const fs::path& dir) {
    Entries entries;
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

// A descriptor the child's 0, 1 and 2 cannot overwrite.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// dir/<index>/<listed name>, a link to /proc/self/fd/<fd>. sz opens it as its own copy of our
// descriptor: exactly the file we checked, whatever was renamed or linked over its path since,
// and sends it under the name the caller was shown. One directory each, as two areas may hold
// files of one name.
std::optional<fs::path> LinkToDescriptor(const fs::path& dir, std::size_t index, int fd,
                                         const OutgoingFile& file, std::string& why) {
    const std::string& name = file.name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        why = "its name cannot be sent";
        return std::nullopt;
    }
    fs::path own = dir / std::to_string(index);
    fs::path link = own / name;
    std::string target = "/proc/self/fd/" + std::to_string(fd);
    if (::mkdir(own.c_str(), 0700) != 0 || ::symlink(target.c_str(), link.c_str()) != 0) {
        why = std::string("cannot prepare it: ") + std::strerror(errno);
        return std::nullopt;
    }
    // We have the descriptor under the same number: the link leads to the file here as it
    // will in the program, or /proc is missing.
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0 || st.st_dev != file.device || st.st_ino != file.inode) {
        why = "cannot prepare it: /proc/self/fd is not available";
        return std::nullopt;
    }
    return link;
}

}  // namespace

ZmodemTransfer::ZmodemTransfer(Connection& connection, Programs programs,
                               std::optional<Clock::time_point> deadline)
    : connection_(connection), programs_(std::move(programs)), deadline_(deadline) {}

ZmodemTransfer::Run ZmodemTransfer::run(const std::vector<std::string>& arguments,
                                        const fs::path& cwd,
                                        std::optional<std::uint64_t> fileSizeLimit,
                                        const std::vector<int>& inherited, CallerChannel& channel) {
    Run result;
    // Everything the child needs is made before fork: it only calls async-signal-safe
    // functions.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string dir = cwd.string();
    auto notRun = [&](const std::string& why) {
        result.ending = Run::NotRun;
        result.reason = why;
        return result;
    };
    // The child writes its errno to the exec pipe when it cannot become the program; the
    // exec closes it, so an end of file there is a program that runs.
    int errPipe[2];
    int execPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return notRun(std::strerror(errno));
    Descriptor errRead(errPipe[0]);
    Descriptor errWrite(errPipe[1]);
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        return notRun(std::strerror(errno));
    Descriptor execRead(execPipe[0]);
    Descriptor execWrite(execPipe[1]);
    std::unique_ptr<TransferLink> link = connection_.openTransferLink();
    if (link == nullptr)
        return notRun(std::string("no line for the program: ") + std::strerror(errno));
    TransferLink::Ends ends = link->program();
    // The program's own line, kept to cancel on when it ends midway: the cancel then reaches
    // the caller as its last output would (on a telnet socket, through the relay).
    Descriptor line(::fcntl(ends.out, F_DUPFD_CLOEXEC, 3));

    pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&] {
            int error = errno;
            [[maybe_unused]] ssize_t told = ::write(execPipe[1], &error, sizeof error);
            ::_exit(ExecFailed);
        };
        // Out of the way of 0, 1 and 2 first, whatever numbers the connection has.
        int in = ::fcntl(ends.in, F_DUPFD_CLOEXEC, 10);
        int out = ::fcntl(ends.out, F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(errPipe[1], 2) < 0)
            fail();
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            fail();
        if (fileSizeLimit) {
            rlimit limit{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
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
        for (int fd : inherited)
            if (::fcntl(fd, F_SETFD, 0) != 0)
                fail();
        ::execvp(argv[0], argv.data());
        fail();
    }
    errWrite.reset();
    execWrite.reset();
    if (pid < 0)
        return notRun(std::strerror(errno));
    int execError = 0;
    ssize_t told = 0;
    do told = ::read(execRead.get(), &execError, sizeof execError);
    while (told < 0 && errno == EINTR);
    if (told > 0) {
        ::waitpid(pid, nullptr, 0);
        return notRun(std::strerror(execError));
    }
    link->started();

    // False at the end of the program's error output.
    auto keepStderr = [&] {
        char buffer[512];
        ssize_t n = ::read(errRead.get(), buffer, sizeof buffer);
        if (n <= 0)
            return false;
        result.stderrTail.append(buffer, static_cast<std::size_t>(n));
        if (result.stderrTail.size() > StderrKept)
            result.stderrTail.erase(0, result.stderrTail.size() - StderrKept);
        return true;
    };
    // A program that ends by itself within the grace is not stopped: its status decides.
    std::string stopReason;
    // Plain values rather than optionals: GCC's -O2 takes an unset optional for uninitialised.
    constexpr Clock::time_point Never = Clock::time_point::max();
    Clock::time_point termAt = Never;
    Clock::time_point killAt = Never;
    auto stop = [&](const std::string& reason, Clock::duration after) {
        auto at = Clock::now() + after;
        if (killAt != Never || termAt <= at)
            return;
        stopReason = reason;
        termAt = at;
    };
    int status = 0;
    bool lost = false;  // no status to be had: never taken for success
    bool hangUpSeen = false;
    bool callerGone = false;
    Clock::time_point nextInspection = Clock::now();
    // Read once a tick: on a relay the loop turns for every chunk it moves.
    std::uint64_t programWrote = 0;
    Clock::time_point nextWriteCount = Clock::now();
    std::vector<pollfd> fds;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            lost = true;
            break;
        }
        auto now = Clock::now();
        // An upload is watched as it arrives: a second file, or more than the cap in all,
        // ends it at once rather than when the disk is full. The relay wakes this loop for
        // every chunk; the directory is looked at only so often.
        if (fileSizeLimit && !dir.empty() && now >= nextInspection) {
            nextInspection = now + Tick;
            Entries so_far = Inspect(dir);
            if (so_far.count > 1 || so_far.total > *fileSizeLimit)
                stop(so_far.count > 1 ? "more than one file was sent" : "the upload is too large",
                     Clock::duration::zero());
        }
        if (PendingSignal() != 0) {
            callerGone = callerGone || PendingSignal() == SIGHUP;
            stop(callerGone ? "hang-up" : "the session was stopped", Clock::duration::zero());
        }
        if (deadline_ && now >= *deadline_)
            stop("the caller's time is up", Clock::duration::zero());
        if (now >= termAt) {
            ::kill(pid, SIGTERM);
            result.ending = Run::Stopped;
            result.reason = stopReason;
            termAt = Never;
            killAt = now + Grace;
        }
        if (now >= killAt) {
            ::kill(pid, SIGKILL);
            killAt = Never;
        }
        fds.assign(1, {errRead.get(), POLLIN, 0});
        link->watch(fds);
        if (::poll(fds.data(), fds.size(), static_cast<int>(Tick.count())) > 0) {
            if (fds[0].revents != 0 && !keepStderr())
                errRead.reset();  // the program closed it; keep waiting for its exit
            link->pump(std::span(fds).subspan(1));
        }
        // A caller who stopped reading blocks the program for good: he is as gone as one who
        // hung up.
        if (Clock::now() >= nextWriteCount) {
            programWrote = BytesWritten(pid);
            nextWriteCount = Clock::now() + Tick;
        }
        link->tick(programWrote);
        if (link->hungUp() && !hangUpSeen) {
            hangUpSeen = true;
            stop("hang-up", Grace);
        }
    }
    // What the program wrote just before it ended.
    for (pollfd p{errRead.get(), POLLIN, 0}; errRead.get() >= 0 && ::poll(&p, 1, 0) > 0;)
        if (!keepStderr())
            break;
    if (lost) {
        result.ending = Run::Lost;
    } else if (result.ending != Run::Stopped) {
        if (WIFSIGNALED(status)) {
            result.ending = Run::Signalled;
            result.code = WTERMSIG(status);
        } else {
            result.ending = WIFEXITED(status) ? Run::Exited : Run::Lost;
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        }
    }
    link->programEnded();
    // A program that did not end well may leave the caller's program in the protocol, waiting
    // a minute for what never comes, and the door's screen would be drawn on it; a status of
    // 127 is lrzsz's own. One that never ran returned above: it left nothing to wait for.
    bool unfinished = result.ending != Run::Exited || result.code != 0;
    callerGone = callerGone || link->hungUp();
    result.callerGone = callerGone;
    if (unfinished && !callerGone && line.get() >= 0)
        cancel(*link, line.get());
    // Until now the program's end of the link was still open here.
    line.reset();
    if (!link->hungUp())
        settle(*link);
    link.reset();
    if (!result.stderrTail.empty())
        channel.note(arguments[0] + ": " + LastLine(result.stderrTail));
    return result;
}

void ZmodemTransfer::cancel(TransferLink& link, int line) {
    std::string_view left = Cancel;
    auto giveUp = Clock::now() + SettleAtMost;
    std::vector<pollfd> fds;
    // The link goes on moving what it holds meanwhile: what the program wrote last goes first,
    // and a caller whose program is blocked sending is read.
    for (auto now = Clock::now(); !left.empty() && now < giveUp; now = Clock::now()) {
        fds.assign(1, {line, POLLOUT, 0});
        link.watch(fds);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - now);
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        if (fds[0].revents & POLLOUT) {
            ssize_t n = ::write(line, left.data(), left.size());
            if (n > 0)
                left.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
        link.pump(std::span(fds).subspan(1));
        if (link.hungUp())
            return;
    }
}

void ZmodemTransfer::settle(TransferLink& link) {
    auto giveUp = Clock::now() + SettleAtMost;
    auto quietUntil = Clock::now() + Quiet;
    std::vector<pollfd> fds;
    for (auto now = Clock::now(); now < giveUp && (now < quietUntil || !link.drained());
         now = Clock::now()) {
        // Once quiet, what the program wrote last may still be on its way to the caller.
        auto until = now < quietUntil ? std::min(quietUntil, giveUp) : giveUp;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        fds.clear();
        link.watch(fds);
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return;
        link.pump(fds);
        if (link.hungUp())
            return;  // the session finds it on its next read
        if (link.takeActivity())
            quietUntil = Clock::now() + Quiet;
    }
}

SendSummary ZmodemTransfer::send(const std::vector<OutgoingFile>& files, CallerChannel& channel) {
    SendSummary summary;
    summary.files.resize(files.size());
    auto started = Clock::now();
    std::string why;
    std::unique_ptr<PrivateDirectory> links = PrivateDirectory::Make("doorhost-send-", why);
    if (links == nullptr)
        why = "cannot make a directory for the download: " + why;
    std::vector<Descriptor> checked;  // held open while the program sends them
    std::vector<const OutgoingFile*> sending;
    std::vector<int> inherited;
    std::vector<std::string> arguments = {programs_.send, "-q", "-e", "--"};
    std::uint64_t bytes = 0;
    for (const OutgoingFile& file : files) {
        std::optional<fs::path> link;
        if (links != nullptr) {
            int opened = OpenOutgoing(file, why);
            Descriptor fd(AboveStandard(opened));
            if (opened >= 0 && fd.get() < 0)
                why = std::string("cannot prepare it: ") + std::strerror(errno);
            if (fd.get() >= 0)
                link = LinkToDescriptor(links->path(), sending.size(), fd.get(), file, why);
            if (link)
                checked.push_back(std::move(fd));
        }
        if (!link) {
            ++summary.failed;
            summary.files[static_cast<std::size_t>(&file - files.data())].why = why;
            channel.show("  " + file.name + "  not sent: " + why + "\n");
            channel.note("not sent " + file.path.string() + ": " + why);
            continue;
        }
        sending.push_back(&file);
        inherited.push_back(checked.back().get());
        arguments.push_back(link->string());
        bytes += file.size;
    }
    // Two areas may hold files of one name; the caller's program decides what to do with the
    // second (lrzsz skips it, others rename or replace), so he is told before it goes. Names
    // are compared as a DOS or Windows receiver does, case aside.
    std::set<std::string> names;
    for (const OutgoingFile* file : sending) {
        std::string folded = file->name;
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!names.insert(folded).second) {
            channel.show("  " + file->name +
                         "  is a second file of this name: your terminal program may keep only "
                         "one.\n");
            channel.note("sending a second file named " + file->name + ": " + file->path.string());
        }
    }
    if (!sending.empty()) {
        channel.show("\nZMODEM download: " + std::to_string(sending.size()) +
                     (sending.size() == 1 ? " file, " : " files, ") + ByteCount(bytes) +
                     ". Your terminal program receives now.\n");
        Run outcome = run(arguments, {}, std::nullopt, inherited, channel);
        bool ok = outcome.ending == Run::Exited && outcome.code == 0;
        for (const OutgoingFile* file : sending) {
            SentFile& result = summary.files[static_cast<std::size_t>(file - files.data())];
            result = {ok, ok ? file->size : 0, ok ? "" : Describe(outcome, programs_.send)};
            if (ok) {
                ++summary.sent;
                summary.bytes += file->size;
                channel.note("sent " + file->path.string() + " (" + std::to_string(file->size) +
                             " bytes) by ZMODEM");
            } else {
                ++summary.failed;
                channel.note("not sent " + file->path.string() + ": " +
                             Describe(outcome, programs_.send));
            }
        }
        // The session ends at keepAlive() below, before the caller of send() logs the batch.
        if (outcome.ending == Run::Stopped || outcome.callerGone)
            channel.note("batch download (" +
                         (outcome.ending == Run::Stopped ? "stopped: " + outcome.reason
                                                         : std::string("the caller hung up")) +
                         "): " + std::to_string(summary.sent) + " sent (" +
                         std::to_string(summary.bytes) + " bytes), " +
                         std::to_string(summary.failed) + " failed");
        if (!ok)
            channel.show("\nThe ZMODEM download did not complete.\n");
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    summary.seconds = seconds;
    channel.show(SummaryLine(summary, seconds));
    // The transfer was no idle caller; a hang-up or the time limit ends the session here, once
    // the outcome is in the log.
    channel.keepAlive();
    return summary;
}

ReceiveResult ZmodemTransfer::receive(const fs::path& intoDir, std::uint64_t maxBytes,
                                      CallerChannel& channel) {
    ReceiveResult result;
    std::string pattern = (intoDir / "zmodem-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        result.outcome = ReceiveResult::Failed;
        result.why = std::string("cannot make a directory for the upload: ") + std::strerror(errno);
        return result;
    }
    fs::path dir = pattern;
    RemovalOnExit removal(dir);
    auto discard = [&](ReceiveResult::Outcome outcome, std::string why) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        result.outcome = outcome;
        result.why = std::move(why);
        return result;
    };

    channel.show("\nZMODEM upload: send one file (at most " + SizeText(maxBytes) +
                 ") with your terminal program's ZMODEM upload.\n");
    // One byte over the cap is let through so that a file over it shows, and fails the check.
    Run outcome = run({programs_.receive, "-R", "-p"}, dir, maxBytes + 1, {}, channel);
    ReceiveResult judged = [&] {
        Entries entries = Inspect(dir);
        if (entries.count > 1)
            return discard(ReceiveResult::Refused,
                           "One file is taken, " + std::to_string(entries.count) + " were sent.");
        if (entries.largest > maxBytes || entries.total > maxBytes ||
            (outcome.ending == Run::Signalled && outcome.code == SIGXFSZ))
            return discard(ReceiveResult::TooLarge, "larger than " + SizeText(maxBytes));
        if (outcome.ending == Run::Stopped) {
            channel.note("upload stopped: " + Describe(outcome, programs_.receive));
            return discard(ReceiveResult::Aborted, outcome.reason);
        }
        if (outcome.ending != Run::Exited || outcome.code != 0) {
            result.detail = Describe(outcome, programs_.receive);
            return discard(ReceiveResult::Failed, "the ZMODEM transfer did not complete");
        }
        if (entries.count == 0)
            return discard(ReceiveResult::Refused, "One file is taken, none was sent.");
        if (entries.regular != 1)
            return discard(ReceiveResult::Refused, "What was sent is not a plain file.");
        result.outcome = ReceiveResult::Received;
        result.file = entries.first;
        result.size = entries.largest;
        channel.note("received " + entries.first.filename().string() + " (" +
                     std::to_string(result.size) + " bytes) by ZMODEM");
        return result;
    }();
    // The session ends at keepAlive() below, before the caller of receive() logs the outcome.
    if (outcome.callerGone && outcome.ending != Run::Stopped &&
        judged.outcome != ReceiveResult::Received)
        channel.note("upload (the caller hung up): " + judged.why +
                     (judged.detail.empty() ? "" : " (" + judged.detail + ")"));
    // The transfer was no idle caller; a hang-up or the time limit ends the session here, once
    // the outcome is in the log.
    channel.keepAlive();
    return judged;
}

}  // namespace doorhost
