// Telnet on the caller's socket: the decoder strips negotiation from what the caller sends and
// works out the host's answers, the encoder doubles 0xFF in what he receives, and the greeting
// is what a telnet door asks at start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/connections/connection.h"
#include "host/connections/line_codec.h"

namespace doorhost {

namespace telnet {
inline constexpr unsigned char Se = 240;
inline constexpr unsigned char Sb = 250;
inline constexpr unsigned char Will = 251;
inline constexpr unsigned char Wont = 252;
inline constexpr unsigned char Do = 253;
inline constexpr unsigned char Dont = 254;
inline constexpr unsigned char Iac = 255;
inline constexpr unsigned char Binary = 0;
inline constexpr unsigned char Echo = 1;
inline constexpr unsigned char SuppressGoAhead = 3;
inline constexpr unsigned char TerminalType = 24;
inline constexpr unsigned char Naws = 31;
}  // namespace telnet

// Stateful, so a sequence split across reads decodes as if it came whole. Each option has a
// state for our side and one for the caller's (the Q method without queues: the host only ever
// asks in its greeting). The host agrees to ECHO, SUPPRESS-GO-AHEAD and BINARY of its own and
// to BINARY, SUPPRESS-GO-AHEAD and NAWS of the caller's, refuses the rest, answers no request
// for what is already in force nor an answer to its own request, and answers each option of
// each side a few times at most, so a client that repeats itself gets silence in the end.
// A subnegotiation is never stored: NAWS is read into four bytes, the rest is skipped.
class TelnetDecoder {
  public:
    // Answers to one option of one side; then the option stays as it is.
    static constexpr std::uint8_t RepliesPerOption = 4;

    // Longest terminal type kept (RFC 1091: 40 characters); the rest is cut off.
    static constexpr std::size_t TerminalTypeLength = 40;
    // Lines of the negotiation told in a session; a client that goes on is told of once more.
    static constexpr std::size_t NegotiationLines = 48;

    // The greeting (TelnetGreeting()); its requests wait for the caller's answers from now on.
    // `askTerminalType`: DO TTYPE and SB TTYPE SEND too (a client that agreed TTYPE with the
    // BBS answers only the SEND), the caller's TTYPE is agreed to, and when he agrees only now
    // he is asked again.
    std::string_view greet(bool askTerminalType = false);
    // Appends the caller's data bytes in `bytes` to `data` and the host's answers to `replies`.
    void decode(std::string_view bytes, std::string& data, std::string& replies);
    // The caller's window from his latest NAWS with 10..255 rows and 40..255 columns.
    std::optional<ScreenSize> windowSize() const { return window_; }
    // The first terminal type he named, upper-cased.
    std::optional<std::string> terminalType() const { return terminalType_; }
    // Every request of the greeting is answered, and a window size (and a terminal type) came
    // if he agreed to send one.
    bool settled() const;
    // While a transfer runs the caller's bytes are a program's data, not keys: with his BINARY
    // on, CR NUL and CR LF are kept as they came (RFC 856); without it, CR NUL is a bare CR and
    // CR LF is kept (RFC 854). Outside a transfer both are one CR, as a key.
    void setTransfer(bool on) { transfer_ = on; }
    // BINARY is in force from him to us, and from us to him.
    bool binaryFromCaller() const { return options_[telnet::Binary].him.state == Q::Yes; }
    bool binaryToCaller() const { return options_[telnet::Binary].us.state == Q::Yes; }
    // What the negotiation came to since the last call, a line each ("telnet: caller WILL
    // NAWS: agreed"), for the node log at debug level.
    std::vector<std::string> takeNegotiation() { return std::exchange(told_, {}); }

  private:
    enum class State : std::uint8_t {
        Data,
        Cr,               // after a CR: a NUL or LF that follows is part of it
        Command,          // after IAC
        Option,           // after IAC WILL/WONT/DO/DONT
        SubOption,        // after IAC SB
        Sub,              // inside a subnegotiation that is skipped
        SubCommand,       // after IAC inside it
        SubNaws,          // inside IAC SB NAWS
        SubNawsCommand,   // after IAC inside it
        SubTtype,         // inside IAC SB TTYPE
        SubTtypeCommand,  // after IAC inside it
    };
    enum class Q : std::uint8_t { No, Yes, WantYes };
    struct Side {
        Q state = Q::No;
        std::uint8_t replies = 0;
    };
    struct Option {
        Side us;
        Side him;
    };

    void negotiate(unsigned char verb, unsigned char option, std::string& replies);
    void nawsByte(unsigned char c);
    void nawsEnd();
    bool heMay(unsigned char option) const;
    void ttypeEnd();
    void tell(std::string line);

    State state_ = State::Data;
    unsigned char verb_ = 0;
    std::array<unsigned char, 4> naws_{};
    std::uint8_t nawsLength_ = 0;  // 5: more than four bytes, or a stray IAC
    bool nawsSeen_ = false;
    bool askTerminalType_ = false;
    std::string ttype_;  // IS and the name so far, within the length kept
    std::optional<std::string> terminalType_;
    bool transfer_ = false;
    std::optional<ScreenSize> window_;
    std::array<Option, 256> options_{};
    std::vector<std::string> told_;
    std::size_t toldInAll_ = 0;
};

// 0xFF doubled, so the caller's telnet client shows it rather than taking it for IAC. `crNul`:
// each CR is followed by a NUL, as a line without BINARY carries a bare CR (RFC 854).
std::string TelnetEncode(std::string_view bytes, bool crNul = false);

// The decoder and the encoder as the socket's codec. A transfer's bytes get a NUL after each CR
// while the caller has not BINARY; the door's screens never do, as a CR there is always
// followed by its LF.
class TelnetCodec final : public LineCodec {
  public:
    std::string_view greet(bool askTerminalType) override {
        return decoder_.greet(askTerminalType);
    }
    bool settled() const override { return decoder_.settled(); }
    void decode(std::string_view bytes, std::string& data, std::string& replies) override {
        decoder_.decode(bytes, data, replies);
    }
    std::string_view encode(std::string_view bytes, std::string& scratch) const override {
        scratch = TelnetEncode(bytes, transfer_ && !decoder_.binaryToCaller());
        return scratch;
    }
    void setTransfer(bool on) override {
        transfer_ = on;
        decoder_.setTransfer(on);
    }
    std::optional<ScreenSize> windowSize() const override { return decoder_.windowSize(); }
    std::optional<std::string> terminalType() const override { return decoder_.terminalType(); }
    std::vector<std::string> takeNegotiation() override { return decoder_.takeNegotiation(); }

  private:
    TelnetDecoder decoder_;
    bool transfer_ = false;
};

// IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY, IAC DO NAWS: the host echoes,
// the line is eight-bit clean both ways, and the caller's client tells his window size.
std::string_view TelnetGreeting();
// IAC DO TTYPE, IAC SB TTYPE SEND IAC SE: what the greeting adds to ask for the terminal type.
std::string_view TerminalTypeAsk();

}  // namespace doorhost
