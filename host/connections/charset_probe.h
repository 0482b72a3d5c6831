// How doorhost finds out a caller's charset when neither an option nor the drop file tells it,
// as BBS hosts do: his telnet client's terminal type where that decides, else, for an ANSI
// caller, a cursor-position probe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/connections/connection.h"
#include "host/screen/output_pipeline.h"

namespace doorhost {

// UTF-8 for a name that says so (UTF-8, UTF8) and for the Unix terminals' names (XTERM...,
// RXVT..., SCREEN..., TMUX..., LINUX, PUTTY..., KONSOLE..., ALACRITTY, FOOT..., WEZTERM),
// which show no CP437; CP437 for the BBS terminals' (ANSI, ANSI-BBS, PC-ANSI, PCANSI,
// SYNCTERM..., NETRUNNER..., CTERM...). Anything else (VT100, DUMB, ...) tells nothing.
// `name` is upper-cased.
std::optional<Charset> CharsetOfTerminalType(std::string_view name);

// Takes a cursor-position report (ESC [ row ; column R) out of a caller's bytes, whole or cut
// across reads; every other byte is a key.
class CursorReportReader {
  public:
    // Appends what is no part of a report to `keys`; the first report's column once it is whole.
    std::optional<int> feed(std::string_view bytes, std::string& keys);
    // The start of a report that never ended: keys after all.
    std::string flush();

  private:
    bool partOfReport(unsigned char c) const;
    std::string held_;
    bool found_ = false;
};

struct ProbeResult {
    Charset charset = Charset::Cp437;
    bool answered = false;
    int column = 0;    // answered: where the cursor was
    std::string keys;  // typed meanwhile, for the door
};

// At column 1, writes one two-byte UTF-8 character (U+00E9) and asks the cursor's position
// (ESC[6n): a UTF-8 terminal is at column 2, any other at 3. Then goes back to column 1 and
// clears the line. No answer within `timeout`, a hang-up or a signal: CP437, and the session
// finds the hang-up or the signal at its next read.
ProbeResult ProbeCharset(Connection& connection, std::chrono::milliseconds timeout);

}  // namespace doorhost
