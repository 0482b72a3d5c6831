// A terminal in raw mode while this lives: put back by the destructor, by restore() before
// _exit, and on a fatal signal through signals.cpp.
#pragma once

#include <termios.h>

namespace doorhost {

class RawTerminal {
  public:
    // Throws std::runtime_error when `fd` is no terminal or refuses raw mode.
    explicit RawTerminal(int fd);
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    void restore() noexcept;

  private:
    int fd_;
    termios saved_{};
    bool raw_ = false;
};

}  // namespace doorhost
