#include "host/testing/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace doorhost::testing {
namespace {

using Clock = std::chrono::steady_clock;

int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& arguments, int rows, int columns)
    : screen_(rows, columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    std::vector<char*> argv = Argv(arguments);
    child_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (child_ < 0)
        throw std::runtime_error("forkpty failed");
    if (child_ == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::tcgetattr(master_, &modesAtStart_);
}

PtySession::~PtySession() {
    if (!status_ && child_ > 0) {
        ::kill(child_, SIGKILL);
        int raw = 0;
        ::waitpid(child_, &raw, 0);
    }
    if (master_ >= 0)
        ::close(master_);
}

void PtySession::send(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0)
        throw std::runtime_error("write to pty");
}

void PtySession::readSome(std::chrono::milliseconds wait) {
    if (master_ < 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        screen_.write(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // EIO: the child is gone
    }
}

bool PtySession::readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        readSome(std::chrono::milliseconds(20));
    }
    return true;
}

bool PtySession::waitForScreen(const std::string& text, std::chrono::milliseconds timeout) {
    return readUntil([&] { return screen_.text().find(text) != std::string::npos; }, timeout);
}

bool PtySession::waitForOutput(const std::string& bytes, std::chrono::milliseconds timeout) {
    return readUntil([&] { return output_.find(bytes) != std::string::npos; }, timeout);
}

std::optional<int> PtySession::waitExit(std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        pid_t r = ::waitpid(child_, &raw, WNOHANG);
        if (r == child_) {
            status_ = StatusOf(raw);
            break;
        }
        if (Clock::now() >= until)
            break;
        readSome(std::chrono::milliseconds(10));
    }
    if (status_)
        readSome(std::chrono::milliseconds(0));
    return status_;
}

void PtySession::hangUp() {
    ::close(master_);
    master_ = -1;
}

void PtySession::resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0)
        throw std::runtime_error("TIOCSWINSZ");
}

void PtySession::terminate() {
    ::kill(child_, SIGTERM);
}

termios PtySession::modesNow() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace doorhost::testing
