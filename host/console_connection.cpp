// The local console: this terminal in raw mode, put back on every way out (the destructor,
// restore() before _exit, and a fatal signal through signals.cpp).
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/fd_connection.h"
#include "host/signals.h"

namespace doorhost {
namespace {

class ConsoleConnection final : public FdConnection {
  public:
    ConsoleConnection(int inFd, int outFd) : FdConnection(inFd, outFd) {
        if (::tcgetattr(in_, &saved_) != 0)
            throw std::runtime_error("the console connection needs a terminal on standard input");
        termios raw = saved_;
        raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                              ICRNL | IXON);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
        raw.c_cflag |= CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        RememberTerminal(in_, saved_);
        if (::tcsetattr(in_, TCSAFLUSH, &raw) != 0) {
            ForgetTerminal();
            throw std::runtime_error(std::string("cannot put the terminal in raw mode: ") +
                                     std::strerror(errno));
        }
        raw_ = true;
        winsize ws{};
        if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 || ::ioctl(in_, TIOCGWINSZ, &ws) == 0) {
            if (ws.ws_row >= 10)
                size_.rows = ws.ws_row > 255 ? 255 : ws.ws_row;
            if (ws.ws_col >= 40)
                size_.columns = ws.ws_col > 255 ? 255 : ws.ws_col;
        }
    }

    ~ConsoleConnection() override { restore(); }

    std::string_view kind() const override { return "console"; }
    ScreenSize size() const override { return size_; }

    void restore() noexcept override {
        if (!raw_)
            return;
        raw_ = false;
        ::tcsetattr(in_, TCSANOW, &saved_);  // never waits, also on a hung-up line
        ForgetTerminal();
    }

  private:
    termios saved_{};
    bool raw_ = false;
    ScreenSize size_;
};

}  // namespace

std::unique_ptr<Connection> OpenConsole(int inFd, int outFd) {
    return std::make_unique<ConsoleConnection>(inFd, outFd);
}

}  // namespace doorhost
