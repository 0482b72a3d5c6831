// What the bytes on a caller's socket are: telnet (negotiation, 0xFF doubled) or raw, for a
// bridge that carries them as they are (a WebSocket gateway, a BBS that relays its own telnet).
// The socket connection and its transfer relay speak through one codec and know neither.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/connections/connection.h"

namespace doorhost {

class LineCodec {
  public:
    virtual ~LineCodec() = default;
    // What goes to the caller first; its answers are awaited from now on. `askTerminalType`:
    // his terminal type (TTYPE) is asked for too, and awaited.
    virtual std::string_view greet(bool askTerminalType) = 0;
    // Every answer the greeting waits for is in.
    virtual bool settled() const = 0;
    // Appends the caller's data in `bytes` to `data` and the host's answers to `replies`.
    virtual void decode(std::string_view bytes, std::string& data, std::string& replies) = 0;
    // `bytes` as they go on the line: `bytes` itself, or what is made of it in `scratch`.
    virtual std::string_view encode(std::string_view bytes, std::string& scratch) const = 0;
    // While a transfer runs, the bytes both ways are a program's data, not keys and screens.
    virtual void setTransfer(bool on) = 0;
    // The caller's window size, when his side of the line tells it.
    virtual std::optional<ScreenSize> windowSize() const = 0;
    // The caller's terminal type, when his side of the line tells it.
    virtual std::optional<std::string> terminalType() const = 0;
    // What the line's negotiation came to since the last call, a line each; none for a line
    // that negotiates nothing.
    virtual std::vector<std::string> takeNegotiation() { return {}; }
};

// Every byte as it is, both ways, transfer or not: nothing to greet, answer or escape.
class RawCodec final : public LineCodec {
  public:
    std::string_view greet(bool) override { return {}; }
    bool settled() const override { return true; }
    void decode(std::string_view bytes, std::string& data, std::string&) override {
        data.append(bytes);
    }
    std::string_view encode(std::string_view bytes, std::string&) const override { return bytes; }
    void setTransfer(bool) override {}
    std::optional<ScreenSize> windowSize() const override { return std::nullopt; }
    std::optional<std::string> terminalType() const override { return std::nullopt; }
};

// The caller's bytes as they are; 0xFF doubled on the way to him, transfer or not. For a BBS
// that relays the door's pty to its telnet line untouched, as Mystic does: its telnet takes
// the caller's IAC commands off his input itself, but doubles nothing of the door's.
class FfDoublingCodec final : public LineCodec {
  public:
    std::string_view greet(bool) override { return {}; }
    bool settled() const override { return true; }
    void decode(std::string_view bytes, std::string& data, std::string&) override {
        data.append(bytes);
    }
    std::string_view encode(std::string_view bytes, std::string& scratch) const override;
    void setTransfer(bool) override {}
    std::optional<ScreenSize> windowSize() const override { return std::nullopt; }
    std::optional<std::string> terminalType() const override { return std::nullopt; }
};

std::unique_ptr<LineCodec> MakeLineCodec(LineKind kind);

}  // namespace doorhost
