#include "host/node/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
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

void NoteSignal(int signo) {
    int none = 0;
    pending.compare_exchange_strong(none, signo);
}

void NoteWindowChange(int) {
    windowChanged.store(true);
}

void PutTerminalBack() {
    int fd = terminalFd.load();
    if (fd >= 0)
        ::tcsetattr(fd, TCSANOW, &terminalModes);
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

}  // namespace doorhost
