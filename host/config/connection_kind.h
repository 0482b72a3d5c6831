// The kinds of the caller's connection, one row each: the name --connection and `connection`
// take, what --help says of it, and how the run opens it.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "host/config/kind.h"

namespace doorhost {

class Connection;
struct Settings;

struct ConnectionRow {
    std::string_view name;
    std::string_view help;
    // Throws as OpenConsole, OpenStdio, OpenSocket and ConnectSocket do.
    std::unique_ptr<Connection> (*open)(const Settings& settings);
};

// None is auto: the run chooses the console or stdio (see ChosenConnection in door_command.cpp).
class ConnectionKind : public KindOf<ConnectionRow> {
  public:
    using KindOf::KindOf;
    static const ConnectionKind Auto, Console, Stdio, Socket;
};

std::span<const ConnectionRow> ConnectionRows();
// "auto" is the name of none; any other that is no row's is none too.
ConnectionKind FindConnectionKind(std::string_view name);
inline constexpr std::string_view AutoConnectionName = "auto";

}  // namespace doorhost
