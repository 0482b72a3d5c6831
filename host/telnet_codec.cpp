#include "host/telnet_codec.h"

namespace doorhost {

void TelnetDecoder::decode(std::string_view bytes, std::string& into) {
    using namespace telnet;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::Cr:
                state_ = State::Data;
                if (c == '\0' || c == '\n')
                    break;
                [[fallthrough]];
            case State::Data:
                if (c == Iac) {
                    state_ = State::Command;
                } else {
                    into.push_back(ch);
                    if (c == '\r')
                        state_ = State::Cr;
                }
                break;
            case State::Command:
                if (c == Iac) {
                    into.push_back(ch);
                    state_ = State::Data;
                } else if (c >= Will && c <= Dont) {
                    state_ = State::Option;
                } else if (c == Sb) {
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, GA, AYT and the rest carry no data
                }
                break;
            case State::Option:
                state_ = State::Data;
                break;
            case State::Sub:
                if (c == Iac)
                    state_ = State::SubCommand;
                break;
            case State::SubCommand:
                state_ = c == Se ? State::Data : State::Sub;
                break;
        }
    }
}

std::string TelnetEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        out.push_back(ch);
        if (static_cast<unsigned char>(ch) == telnet::Iac)
            out.push_back(ch);
    }
    return out;
}

std::string_view TelnetGreeting() {
    using namespace telnet;
    static constexpr char greeting[] = {
        static_cast<char>(Iac), static_cast<char>(Will), static_cast<char>(Echo),
        static_cast<char>(Iac), static_cast<char>(Will), static_cast<char>(SuppressGoAhead),
        static_cast<char>(Iac), static_cast<char>(Will), static_cast<char>(Binary),
        static_cast<char>(Iac), static_cast<char>(Do),   static_cast<char>(Binary),
    };
    return {greeting, sizeof greeting};
}

}  // namespace doorhost
