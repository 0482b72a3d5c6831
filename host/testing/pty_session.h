// For the end-to-end tests: doorhost under a pseudo-terminal, keys in and the screen rendered
// by libvterm.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/screen/screen_model.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {

using namespace std::chrono_literals;

class PtySession {
  public:
    // Runs `arguments` (the program first) on a fresh pty of the given size.
    explicit PtySession(const std::vector<std::string>& arguments, int rows = 25, int columns = 80);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void send(const std::string& keys);
    // Reads output until `done` holds or the time is up; true when it held.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
    bool waitForScreen(const std::string& text, std::chrono::milliseconds timeout = 10s);
    bool waitForOutput(const std::string& bytes, std::chrono::milliseconds timeout = 10s);
    // The exit status, or nullopt when the process is still running after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
    // Closes the pty's master side: the caller hangs up.
    void hangUp();
    // The caller resizes his window: the pty's size changes and its process gets SIGWINCH.
    void resize(int rows, int columns);
    // SIGTERM, as a BBS ending the node sends it.
    void terminate();

    const std::string& output() const { return output_; }
    const ScreenModel& screen() const { return screen_; }
    const termios& modesAtStart() const { return modesAtStart_; }
    // The terminal modes of the pty now (also after the process ended).
    termios modesNow() const;

  private:
    void readSome(std::chrono::milliseconds wait);

    int master_ = -1;
    pid_t child_ = -1;
    std::optional<int> status_;
    std::string output_;
    ScreenModel screen_;
    termios modesAtStart_{};
};

bool SameModes(const termios& a, const termios& b);

}  // namespace doorhost::testing
