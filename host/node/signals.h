// Signals of a node: SIGHUP is a hang-up, SIGTERM, SIGINT and SIGQUIT stop the session; both
// are noted here and acted on by the session at its next wait. A fatal signal puts the
// terminal back before the process dies.
#pragma once

#include <termios.h>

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

}  // namespace doorhost
