#include "host/node/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define DOORHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define DOORHOST_SANITIZED 1
#endif
#endif
#ifdef DOORHOST_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace doorhost {
namespace {

std::atomic<int> pending{0};
std::atomic<bool> windowChanged{false};
std::atomic<int> terminalFd{-1};
termios terminalModes{};

// A fatal signal's handler reads these only: each is set before it counts.
std::atomic<int> outputFd{-1};
std::atomic<const char*> outputBytes{nullptr};
std::atomic<std::atomic<std::size_t>*> outputSize{nullptr};
std::atomic<int> outputFlags{-1};
std::atomic<int> logFd{-1};
std::atomic<const char*> logBytes{nullptr};
std::atomic<std::atomic<std::size_t>*> logSize{nullptr};
// A caller who takes nothing does not keep a dying process for long.
constexpr int DyingWrites = 10;
constexpr int DyingWait = 100;  // ms, each

void NoteSignal(int signo) {
    int none = 0;
    pending.compare_exchange_strong(none, signo);
}

void NoteWindowChange(int) {
    windowChanged.store(true);
}

// A log file takes what it is given at once; one try is enough.
void WriteHeldLog() {
    int fd = logFd.load();
    const char* bytes = logBytes.load();
    std::atomic<std::size_t>* size = logSize.load();
    if (fd < 0 || bytes == nullptr || size == nullptr)
        return;
    std::size_t left = size->exchange(0);
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

void WriteHeldOutput() {
    int fd = outputFd.load();
    const char* bytes = outputBytes.load();
    std::atomic<std::size_t>* size = outputSize.load();
    if (fd < 0 || bytes == nullptr || size == nullptr)
        return;
    std::size_t left = size->exchange(0);
    for (int tries = 0; left > 0 && tries < DyingWrites;) {
        ssize_t n = ::write(fd, bytes, left);
        if (n > 0) {
            bytes += n;
            left -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // poll(2) itself, not the host clock: this runs in a signal handler.
            ::poll(&p, 1, DyingWait);
            ++tries;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int flags = outputFlags.load();
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags);
}

void PutTerminalBack() {
    int saved = errno;
    WriteHeldLog();
    WriteHeldOutput();
    int fd = terminalFd.load();
    if (fd >= 0)
        ::tcsetattr(fd, TCSANOW, &terminalModes);
    errno = saved;
}

void DieOfSignal(int signo) {
    PutTerminalBack();
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

void Install(int signo, void (*handler)(int), bool onlyIfDefault, int flags = 0) {
    struct sigaction old {};
    ::sigaction(signo, nullptr, &old);
    // The sanitizers catch SIGSEGV and the like themselves; leave theirs in place.
    if (onlyIfDefault && old.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART (all but SIGWINCH) a blocked read or write returns and the session
    // looks.
    action.sa_flags = flags;
    ::sigaction(signo, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    ::signal(SIGPIPE, SIG_IGN);  // a closed connection shows as EPIPE
    // A BBS may hand its ignored SIGCHLD on: the kernel would then reap our transfer programs
    // and their exit status, the only word on a transfer's success, would be lost.
    ::signal(SIGCHLD, SIG_DFL);
    for (int signo : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) Install(signo, NoteSignal, false);
    // A resize only needs noticing at the next wait: nothing else is cut short by it.
    Install(SIGWINCH, NoteWindowChange, false, SA_RESTART);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(signo, DieOfSignal, true);
#ifdef DOORHOST_SANITIZED
    // Where the sanitizers keep the fatal signals, their report ends the process instead.
    __sanitizer_set_death_callback(PutTerminalBack);
#endif
}

int PendingSignal() {
    return pending.load();
}
void ClearPendingSignal() {
    pending.store(0);
}

bool TakeWindowChange() {
    return windowChanged.exchange(false);
}

void RememberTerminal(int fd, const termios& modes) {
    terminalModes = modes;
    terminalFd.store(fd);
}

void ForgetTerminal() {
    terminalFd.store(-1);
}

void RememberOutput(int fd, const char* bytes, std::atomic<std::size_t>* size, int flags) {
    outputFd.store(-1);
    outputBytes.store(bytes);
    outputSize.store(size);
    outputFlags.store(flags);
    outputFd.store(fd);
}

void ForgetOutput(const char* bytes) {
    if (outputBytes.load() == bytes)
        outputFd.store(-1);
}

}  // namespace doorhost

namespace doorhost {

void RememberLog(int fd, const char* bytes, std::atomic<std::size_t>* size) {
    logFd.store(-1);
    logBytes.store(bytes);
    logSize.store(size);
    logFd.store(fd);
}

void ForgetLog(const char* bytes) {
    if (logBytes.load() == bytes)
        logFd.store(-1);
}

}  // namespace doorhost
