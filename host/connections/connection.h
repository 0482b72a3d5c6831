// The caller's connection, one interface with one implementation per kind: the local console
// (this terminal in raw mode), stdio (pipes or a pty handed over by a BBS) and a socket,
// inherited from the BBS or connected to it, telnet or raw.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/connections/transfer_link.h"

namespace doorhost {

// The caller is gone: end of input, EIO, ECONNRESET, POLLHUP or SIGHUP. what() says which.
class ConnectionLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ScreenSize {
    int rows = 25;
    int columns = 80;
    bool operator==(const ScreenSize&) const = default;
};

class Connection {
  public:
    virtual ~Connection() = default;
    virtual std::string_view kind() const = 0;
    // This machine's own terminal, whose shell prompt follows the door's last line.
    virtual bool terminal() const { return false; }
    // Waits at most `timeout` for input and appends what arrived (nothing on a signal).
    // Throws ConnectionLost.
    virtual void read(std::string& into, std::chrono::milliseconds timeout) = 0;
    // Writes every byte. Throws ConnectionLost, also when the caller takes no output for the
    // write time-out; returns early, unwritten, on a pending signal.
    virtual void write(std::string_view bytes) = 0;
    // Keeps the bytes for the next write or flush(), writing what is held once there is a
    // good deal of it; throws as write().
    virtual void hold(std::string_view bytes) { write(bytes); }
    // Writes what is held. Throws as write(); the bytes are dropped then.
    virtual void flush() {}
    // 0: no limit.
    virtual void setWriteTimeout(std::chrono::milliseconds timeout) = 0;
    virtual ScreenSize size() const = 0;
    // The terminal type the caller's client named (telnet TTYPE), upper-cased; nullopt when
    // it named none.
    virtual std::optional<std::string> terminalType() const { return std::nullopt; }
    // Where the caller's connection comes from, "192.0.2.7:50312"; empty: not a network one.
    virtual std::string peer() const { return {}; }
    // What the line's negotiation (telnet's) came to since the last call, a line each.
    virtual std::vector<std::string> takeNegotiation() { return {}; }
    // Leaves the terminal as it was found, and drops what is held; safe to call more than once.
    virtual void restore() noexcept = 0;
    // The line for one run of a transfer program; nullptr with errno when none can be made.
    virtual std::unique_ptr<TransferLink> openTransferLink() = 0;
};

// How the caller's line is spoken: telnet, raw (carried as they are), or raw with 0xFF
// doubled on the way to the caller, for a BBS that relays the door's line to its own telnet
// as it is; the caller's bytes come as the BBS gives them.
enum class LineKind { Raw, Telnet, RawFfDoubled };

// Throws std::runtime_error when `inFd` is not a terminal.
std::unique_ptr<Connection> OpenConsole(int inFd, int outFd);
// A dimension of `size` that `fixed` does not name follows the window of a pty on `inFd`
// (SIGWINCH), when it has one within 10..255 rows and 40..255 columns.
struct FixedSize {
    bool rows = true;
    bool columns = true;
};
// `line`: the bytes go as they are (Raw) or with 0xFF doubled on the way to the caller
// (RawFfDoubled, for a BBS that relays the pty to its telnet as it is); Telnet is Raw here.
std::unique_ptr<Connection> OpenStdio(int inFd, int outFd, ScreenSize size, FixedSize fixed = {},
                                      LineKind line = LineKind::Raw);
// A socket that cannot be had: the BBS's port is not listening, its name is unknown, ...
class ConnectFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// On telnet, sends the greeting and waits up to half a second for the client's answers, so
// that the caller's window size, when his client tells it, is the size from the start; `size`
// is the size until then. `askTerminalType`: the greeting asks for his terminal type too
// (TTYPE), and the wait includes its answer. Throws std::runtime_error when `fd` is not an
// open socket, and ConnectionLost when the greeting cannot go out or the caller hangs up
// meanwhile.
std::unique_ptr<Connection> OpenSocket(int fd, ScreenSize size, LineKind line = LineKind::Telnet,
                                       bool askTerminalType = false);
// Connects to a BBS that listens for its door at `host` and `port`, then as OpenSocket(); the
// socket is the connection's own. Throws ConnectFailed.
std::unique_ptr<Connection> ConnectSocket(const std::string& host, std::uint16_t port,
                                          ScreenSize size, LineKind line,
                                          bool askTerminalType = false);

}  // namespace doorhost
