// The BBSes doorhost knows, one row each: how the BBS hands its door the caller's line, so that
// a sysop names his BBS (--bbs, `bbs =`) rather than the options it takes. Each row says the
// version it was checked against; an option or key of its own still overrides each trait.
#pragma once

#include <span>
#include <string_view>

#include "host/config/kind.h"
#include "host/connections/connection.h"

namespace doorhost {

struct Settings;

struct BbsRow {
    std::string_view name;
    std::string_view help;
    std::string_view checked;  // the BBS's version and the source it was checked against
    // How the line is spoken on a socket the BBS hands over or listens on, and on its pty or
    // pipes.
    LineKind socketLine;
    LineKind stdioLine;
    // The line carries a ZMODEM batch as it is: nothing of the door's output is translated.
    bool binary;
    // The line changes control characters somewhere (a line feed made CR LF, a NUL after CR
    // dropped by a telnet without BINARY), so sz and rz escape every one (-e).
    bool escapeControls;
    // The drop file's name as the BBS writes it, looked for in a directory --drop-file names
    // (Mystic's %P); empty: --drop-file names the file itself.
    std::string_view dropFile;
    // What the sysop changes so that the line carries a batch, for a line that cannot.
    std::string_view makeBinary;
};

class BbsProfile : public KindOf<BbsRow> {
  public:
    using KindOf::KindOf;
    static const BbsProfile Plain;
};

std::span<const BbsRow> BbsRows();
BbsProfile FindBbsProfile(std::string_view name);

// The traits a session runs with: the options' and keys' where they gave one, else the
// profile's (Plain when none is named).
LineKind SocketLine(const Settings& settings);
LineKind StdioLine(const Settings& settings);
bool CarriesBinary(const Settings& settings);
bool EscapesControls(const Settings& settings);
// Why no transfer runs on a line that cannot carry one, for the caller and the node log.
std::string NoBinaryLine(const Settings& settings);

}  // namespace doorhost
