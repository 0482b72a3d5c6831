#include "host/config/connection_kind.h"

#include <array>

#include "host/config/settings.h"
#include "host/connections/connection.h"

namespace doorhost {
namespace {

ScreenSize SizeOf(const Settings& settings) {
    return {settings.rows, settings.columns};
}

std::unique_ptr<Connection> OpenConsoleFor(const Settings&) {
    return OpenConsole(0, 1);
}

std::unique_ptr<Connection> OpenStdioFor(const Settings& settings) {
    return OpenStdio(0, 1, SizeOf(settings), {settings.rowsGiven, settings.columnsGiven},
                     StdioLine(settings));
}

// The BBS's socket, or the one doorhost connects to a BBS that listens for its door.
std::unique_ptr<Connection> OpenSocketFor(const Settings& settings) {
    LineKind line = SocketLine(settings);
    if (!settings.connectHost.empty())
        return ConnectSocket(settings.connectHost, settings.connectPort, SizeOf(settings), line,
                             !settings.charset);
    return OpenSocket(settings.socketFd, SizeOf(settings), line, !settings.charset);
}

constexpr std::array<ConnectionRow, 3> Rows = {{
    {.name = "console",
     .help = "this terminal, raw mode",
     .terminal = true,
     .open = OpenConsoleFor},
    {.name = "stdio", .help = "pipes or a pty from a BBS", .open = OpenStdioFor},
    {.name = "socket",
     .help = "a socket from the BBS, see --socket-fd, --connect and --telnet",
     .socket = true,
     .dropFileCommType = 2,
     .open = OpenSocketFor},
}};

}  // namespace

const ConnectionKind ConnectionKind::Auto{};
const ConnectionKind ConnectionKind::Console{&Rows[0]};
const ConnectionKind ConnectionKind::Stdio{&Rows[1]};
const ConnectionKind ConnectionKind::Socket{&Rows[2]};

std::span<const ConnectionRow> ConnectionRows() {
    return Rows;
}

ConnectionKind FindConnectionKind(std::string_view name) {
    return ConnectionKind(FindRow(ConnectionRows(), name));
}

ConnectionKind ConnectionOfCommType(int commType) {
    for (const ConnectionRow& row : Rows)
        if (row.dropFileCommType != 0 && row.dropFileCommType == commType)
            return ConnectionKind(&row);
    return {};
}

}  // namespace doorhost
