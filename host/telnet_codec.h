// Telnet on the caller's socket: the decoder strips negotiation from what the caller sends, the
// encoder doubles 0xFF in what he receives, and the greeting is what a telnet door asks at start.
#pragma once

#include <string>
#include <string_view>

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
}  // namespace telnet

// Stateful, so a sequence split across reads decodes as if it came whole. A subnegotiation is
// skipped, never stored: a stream that opens one and never closes it costs no memory.
class TelnetDecoder {
  public:
    // Appends the caller's data bytes in `bytes` to `into`.
    void decode(std::string_view bytes, std::string& into);

  private:
    enum class State {
        Data,
        Cr,         // after a CR: a NUL or LF that follows is part of it
        Command,    // after IAC
        Option,     // after IAC WILL/WONT/DO/DONT
        Sub,        // inside IAC SB ... IAC SE
        SubCommand  // after IAC inside a subnegotiation
    };
    State state_ = State::Data;
};

// 0xFF doubled, so the caller's telnet client shows it rather than taking it for IAC.
std::string TelnetEncode(std::string_view bytes);

// IAC WILL ECHO, IAC WILL SGA, IAC WILL BINARY, IAC DO BINARY: the host echoes and the line is
// eight-bit clean both ways.
std::string_view TelnetGreeting();

}  // namespace doorhost
