#include "host/config/bbs_profile.h"

#include <array>
#include <string>

#include "host/config/settings.h"

namespace doorhost {
namespace {

// What each BBS's own source shows it does with a door's line.
constexpr std::array<BbsRow, 5> Rows = {{
    // doorhost speaks telnet on a socket handed over, and takes a pty or pipes as they are.
    {"plain", "a telnet socket for doorhost, or an 8-bit clean pty or pipes", "", LineKind::Telnet,
     LineKind::Raw, true, false, "", "run the door on a line that carries every byte as it is"},
    // Since 3.17b the socket of DOOR32.SYS is one end of Synchronet's passthru: it keeps the
    // telnet session, strips the caller's commands and, untranslated, doubles 0xFF in the
    // door's output (passthru_thread, src/sbbs3/main.cpp). Its telnet never asks BINARY for a
    // door (answer.cpp), so a NUL after CR is lost on the caller's side and his CR LF is one
    // CR (telnet_interpret): every control character is escaped.
    {"synchronet",
     "Synchronet, a native socket door (I/O Method: Socket, Translate Character Set: No)",
     "Synchronet master 9e7bbc3 (2026-08-21): src/sbbs3/main.cpp, xtrn.cpp", LineKind::Raw,
     LineKind::Raw, true, true, "DOOR32.SYS",
     "set the door's Translate Character Set to No in SCFG (Synchronet after 3.21e)"},
    // Standard I/O untranslated: a raw pty whose output Synchronet doubles for its telnet
    // (xtrn.cpp, telnet_expand); its telnet as above.
    {"synchronet-stdio",
     "Synchronet, a native stdio door (I/O Method: Standard, Translate Character Set: No)",
     "Synchronet master 9e7bbc3 (2026-08-21): src/sbbs3/xtrn.cpp", LineKind::Raw, LineKind::Raw,
     true, true, "DOOR32.SYS",
     "set the door's Translate Character Set to No in SCFG (Synchronet after 3.21e)"},
    // Each node runs on a pty that Mystic relays to the caller with TIOSocket.WriteBuf, which
    // doubles nothing (mis_client_telnet.pas, m_io_sockets.pas); the door runs on that pty,
    // cooked, and Mystic never says WILL BINARY. door32.sys, lower case, in the node's temp
    // directory (%P), comm type 2 and handle 0 (bbs_doors.pas).
    {"mystic", "Mystic on Linux, a D3 (DOOR32.SYS) menu command",
     "Mystic 1.10 (github FIDOSOFT/mysticbbs f5ff7e0): bbs_doors.pas, mis_client_telnet.pas, "
     "m_io_sockets.pas",
     LineKind::RawFfDoubled, LineKind::RawFfDoubled, true, true, "door32.sys",
     "run the door on a line that carries every byte as it is"},
    // abracadabra runs the door on node-pty (or a socket it listens on) and writes what comes
    // through its client terminal: decoded by `encoding`, line feeds made CR LF, encoded
    // again (core/door.js, core/client_term.js), to the TelnetSocket of its telnet server,
    // which doubles every 0xFF (telnet-socket's lib/telnet_socket.js, _write).
    {"enigma", "ENiGMA½, an abracadabra door (io: stdio or io: socket)",
     "ENiGMA½ master 2d489bd (2026-06-22): core/door.js, core/client_term.js; telnet-socket "
     "40119b8: lib/telnet_socket.js",
     LineKind::Raw, LineKind::Raw, true, true, "",
     "give the door encoding: cp437 and the caller a CP437 session"},
}};

const BbsRow& RowOf(const Settings& settings) {
    return settings.bbs ? *settings.bbs : *BbsProfile::Plain;
}

}  // namespace

const BbsProfile BbsProfile::Plain{&Rows[0]};

std::span<const BbsRow> BbsRows() {
    return Rows;
}

BbsProfile FindBbsProfile(std::string_view name) {
    return BbsProfile(FindRow(BbsRows(), name));
}

LineKind SocketLine(const Settings& settings) {
    LineKind line = RowOf(settings).socketLine;
    if (settings.telnet)
        line = *settings.telnet           ? LineKind::Telnet
               : line == LineKind::Telnet ? LineKind::Raw
                                          : line;
    if (line != LineKind::Telnet && settings.doubleFf)
        line = *settings.doubleFf ? LineKind::RawFfDoubled : LineKind::Raw;
    return line;
}

LineKind StdioLine(const Settings& settings) {
    if (settings.doubleFf)
        return *settings.doubleFf ? LineKind::RawFfDoubled : LineKind::Raw;
    return RowOf(settings).stdioLine;
}

bool CarriesBinary(const Settings& settings) {
    return settings.binary.value_or(RowOf(settings).binary);
}

bool EscapesControls(const Settings& settings) {
    return settings.escapeControls.value_or(RowOf(settings).escapeControls);
}

std::string NoBinaryLine(const Settings& settings) {
    return "No file can be sent or taken on this line: the BBS changes what the door sends, "
           "which would corrupt every file. Sysop: " +
           std::string(RowOf(settings).makeBinary) + ", then set binary = true.";
}

}  // namespace doorhost
