// Signals of a node: SIGHUP is a hang-up, SIGTERM, SIGINT and SIGQUIT stop the session; both
// are noted here and acted on by the session at its next wait. A fatal signal puts the
// terminal back before the process dies.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>

namespace doorhost {

void InstallSignalHandlers();
// The signal that asks the session to end, 0 for none.
int PendingSignal();
// For tests: forget a noted signal.
void ClearPendingSignal();
// A SIGWINCH came since the last call: the terminal's window size may have changed.
bool TakeWindowChange();

// The terminal modes to put back if the process dies of a signal; fd -1: none.
void RememberTerminal(int fd, const termios& modes);
void ForgetTerminal();

// The caller's output: the `size` bytes held at `bytes` are written to `fd` if the process dies
// of a signal, before the terminal is put back, and then `flags` (-1: none) are put back on it.
void RememberOutput(int fd, const char* bytes, std::atomic<std::size_t>* size, int flags);
// Only if `bytes` is what was remembered.
void ForgetOutput(const char* bytes);
// The node log's held lines: written to `fd` if the process dies of a signal, before the
// caller's output.
void RememberLog(int fd, const char* bytes, std::atomic<std::size_t>* size);
void ForgetLog(const char* bytes);

}  // namespace doorhost
