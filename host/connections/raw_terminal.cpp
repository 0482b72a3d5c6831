#include "host/connections/raw_terminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/node/signals.h"

namespace doorhost {

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0)
        throw std::runtime_error("standard input is no terminal");
    termios raw = saved_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RememberTerminal(fd_, saved_);
    if (::tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
        ForgetTerminal();
        throw std::runtime_error(std::string("cannot put the terminal in raw mode: ") +
                                 std::strerror(errno));
    }
    raw_ = true;
}

void RawTerminal::restore() noexcept {
    if (!raw_)
        return;
    raw_ = false;
    ::tcsetattr(fd_, TCSANOW, &saved_);  // never waits, also on a hung-up line
    ForgetTerminal();
}

}  // namespace doorhost
