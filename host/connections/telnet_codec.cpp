#include "host/connections/telnet_codec.h"

#include <algorithm>
#include <string>

namespace doorhost {
namespace {

using namespace telnet;

constexpr int FewestRows = 10;
constexpr int FewestColumns = 40;
constexpr int Most = 255;
constexpr std::uint8_t NawsTooLong = 5;

struct Request {
    unsigned char verb;
    unsigned char option;
};
constexpr Request Greeting[] = {
    {Will, Echo}, {Will, SuppressGoAhead}, {Will, Binary}, {Do, Binary}, {Do, Naws},
};

bool WeWill(unsigned char option) {
    return option == Echo || option == SuppressGoAhead || option == Binary;
}

bool HeMay(unsigned char option) {
    return option == Binary || option == SuppressGoAhead || option == Naws;
}

std::string VerbName(unsigned char verb) {
    switch (verb) {
        case Will:
            return "WILL";
        case Wont:
            return "WONT";
        case Do:
            return "DO";
        default:
            return "DONT";
    }
}

std::string OptionName(unsigned char option) {
    switch (option) {
        case Binary:
            return "BINARY";
        case Echo:
            return "ECHO";
        case SuppressGoAhead:
            return "SGA";
        case TerminalType:
            return "TTYPE";
        case Naws:
            return "NAWS";
        default:
            return "option " + std::to_string(option);
    }
}

void Reply(std::string& replies, unsigned char verb, unsigned char option) {
    replies.push_back(static_cast<char>(Iac));
    replies.push_back(static_cast<char>(verb));
    replies.push_back(static_cast<char>(option));
}

}  // namespace

void TelnetDecoder::tell(std::string line) {
    if (toldInAll_ < NegotiationLines)
        told_.push_back("telnet: " + std::move(line));
    else if (toldInAll_ == NegotiationLines)
        told_.emplace_back(
            "telnet: the caller's client goes on negotiating; no more of it is told");
    ++toldInAll_;
}

std::string_view TelnetDecoder::greet(bool askTerminalType) {
    std::string asked;
    for (const Request& r : Greeting) {
        Option& o = options_[r.option];
        (r.verb == Will ? o.us : o.him).state = Q::WantYes;
        asked += (asked.empty() ? "" : ", ") + VerbName(r.verb) + " " + OptionName(r.option);
    }
    if (!askTerminalType) {
        tell("asks " + asked);
        return TelnetGreeting();
    }
    tell("asks " + asked + ", DO TTYPE, SB TTYPE SEND");
    askTerminalType_ = true;
    options_[TerminalType].him.state = Q::WantYes;
    // A client that agreed TTYPE with the BBS before the door began does not answer a DO for
    // what is already in force: SEND asks him anyway, and a client that has not agreed it
    // ignores a SEND (RFC 1091) and answers the DO.
    static const std::string withTerminalType =
        std::string(TelnetGreeting()) + std::string(TerminalTypeAsk());
    return withTerminalType;
}

bool TelnetDecoder::heMay(unsigned char option) const {
    return HeMay(option) || (option == TerminalType && askTerminalType_);
}

bool TelnetDecoder::settled() const {
    for (const Request& r : Greeting) {
        const Option& o = options_[r.option];
        if ((r.verb == Will ? o.us : o.him).state == Q::WantYes)
            return false;
    }
    const Q terminalType = options_[TerminalType].him.state;
    if (askTerminalType_ &&
        (terminalType == Q::WantYes || (terminalType == Q::Yes && !terminalType_)))
        return false;
    return options_[Naws].him.state != Q::Yes || nawsSeen_;
}

void TelnetDecoder::negotiate(unsigned char verb, unsigned char option, std::string& replies) {
    bool his = verb == Will || verb == Wont;
    bool enable = verb == Will || verb == Do;
    Side& side = his ? options_[option].him : options_[option].us;
    unsigned char yes = his ? Do : Will;
    unsigned char no = his ? Dont : Wont;
    bool spent = side.replies >= RepliesPerOption;
    auto answer = [&](unsigned char v) {
        if (!spent) {
            ++side.replies;
            Reply(replies, v, option);
        }
    };
    bool wasYes = side.state == Q::Yes;
    // Made only while the log still takes it: a flood of commands costs no strings.
    auto heard = [&](const std::string& what) {
        if (toldInAll_ <= NegotiationLines)
            tell("caller " + VerbName(verb) + " " + OptionName(option) + ": " + what);
    };
    switch (side.state) {
        case Q::WantYes:  // his answer to our request
            side.state = enable ? Q::Yes : Q::No;
            heard(enable ? "agreed" : "refused");
            break;
        case Q::Yes:
            if (!enable) {
                // Turning an option off is never refused; it is acknowledged once.
                side.state = Q::No;
                answer(no);
                heard("off");
            }
            break;
        case Q::No:
            if (enable && !spent) {  // a client that asks too often is refused in silence
                bool agree = his ? heMay(option) : WeWill(option);
                answer(agree ? yes : no);
                if (agree)
                    side.state = Q::Yes;
                heard("answered " + VerbName(agree ? yes : no));
            }
            break;
    }
    if (his && option == TerminalType && side.state == Q::Yes && !wasYes && !terminalType_) {
        // IAC SB TTYPE SEND IAC SE: his answer is his first (preferred) name.
        for (unsigned char c : {Iac, Sb, TerminalType, static_cast<unsigned char>(1), Iac, Se})
            replies.push_back(static_cast<char>(c));
    }
}

void TelnetDecoder::ttypeEnd() {
    // IS, then the name; a client that cycles through its names is heard once. One that
    // answers the greeting's SEND without a WILL had agreed TTYPE before: it is in force.
    Side& his = options_[TerminalType].him;
    if (terminalType_ || !askTerminalType_ || his.state == Q::No || ttype_.empty() ||
        ttype_[0] != '\0')
        return;
    his.state = Q::Yes;
    std::string name;
    for (char ch : std::string_view(ttype_).substr(1)) {
        if (ch >= 'a' && ch <= 'z')
            name.push_back(static_cast<char>(ch - 'a' + 'A'));
        else if (ch > ' ' && ch < 0x7F)
            name.push_back(ch);
    }
    terminalType_ = name;
    tell("the caller's terminal type is \"" + name + "\"");
}

void TelnetDecoder::nawsByte(unsigned char c) {
    if (nawsLength_ < naws_.size())
        naws_[nawsLength_++] = c;
    else
        nawsLength_ = NawsTooLong;
}

void TelnetDecoder::nawsEnd() {
    nawsSeen_ = true;
    if (nawsLength_ != naws_.size())
        return;
    int columns = naws_[0] << 8 | naws_[1];
    int rows = naws_[2] << 8 | naws_[3];
    bool usable = rows >= FewestRows && rows <= Most && columns >= FewestColumns && columns <= Most;
    if (usable)
        window_ = ScreenSize{rows, columns};
    if (toldInAll_ <= NegotiationLines)
        tell("the caller's window is " + std::to_string(columns) + "x" + std::to_string(rows) +
             (usable ? "" : ", not taken (10..255 rows, 40..255 columns)"));
}

void TelnetDecoder::decode(std::string_view bytes, std::string& data, std::string& replies) {
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::Cr:
                state_ = State::Data;
                if ((c == '\0' && !(transfer_ && binaryFromCaller())) || (c == '\n' && !transfer_))
                    break;
                [[fallthrough]];
            case State::Data:
                if (c == Iac) {
                    state_ = State::Command;
                } else {
                    data.push_back(ch);
                    if (c == '\r')
                        state_ = State::Cr;
                }
                break;
            case State::Command:
                if (c == Iac) {
                    data.push_back(ch);
                    state_ = State::Data;
                } else if (c >= Will && c <= Dont) {
                    verb_ = c;
                    state_ = State::Option;
                } else if (c == Sb) {
                    state_ = State::SubOption;
                } else {
                    state_ = State::Data;  // NOP, GA, AYT and the rest carry no data
                }
                break;
            case State::Option:
                negotiate(verb_, c, replies);
                state_ = State::Data;
                break;
            case State::SubOption:
                if (c == Naws) {
                    nawsLength_ = 0;
                    state_ = State::SubNaws;
                } else if (c == TerminalType) {
                    ttype_.clear();
                    state_ = State::SubTtype;
                } else {
                    state_ = c == Iac ? State::SubCommand : State::Sub;
                }
                break;
            case State::Sub:
                if (c == Iac)
                    state_ = State::SubCommand;
                break;
            case State::SubCommand:
                state_ = c == Se ? State::Data : State::Sub;
                break;
            case State::SubNaws:
                if (c == Iac)
                    state_ = State::SubNawsCommand;
                else
                    nawsByte(c);
                break;
            case State::SubNawsCommand:
                if (c == Se) {
                    nawsEnd();
                    state_ = State::Data;
                    break;
                }
                if (c == Iac)
                    nawsByte(c);
                else
                    nawsLength_ = NawsTooLong;  // IAC and anything else is no part of a size
                state_ = State::SubNaws;
                break;
            case State::SubTtype:
                if (c == Iac)
                    state_ = State::SubTtypeCommand;
                else if (ttype_.size() <= TerminalTypeLength)
                    ttype_.push_back(ch);
                break;
            case State::SubTtypeCommand:
                if (c == Se) {
                    ttypeEnd();
                    state_ = State::Data;
                    break;
                }
                if (c == Iac && ttype_.size() <= TerminalTypeLength)
                    ttype_.push_back(ch);
                state_ = State::SubTtype;
                break;
        }
    }
}

std::string TelnetEncode(std::string_view bytes, bool crNul) {
    // A transfer's bytes pass here whole: the runs between the bytes that change are found
    // with memchr and copied as they are.
    auto find = [&](char c, std::size_t from) {
        return std::min(bytes.find(c, from), bytes.size());
    };
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 64);
    std::size_t iac = find(static_cast<char>(Iac), 0);
    std::size_t cr = crNul ? find('\r', 0) : bytes.size();
    for (std::size_t at = 0;;) {
        std::size_t next = std::min(iac, cr);
        out.append(bytes.substr(at, next - at));
        if (next == bytes.size())
            return out;
        out.push_back(bytes[next]);
        out.push_back(next == iac ? bytes[next] : '\0');
        at = next + 1;
        (next == iac ? iac : cr) = find(bytes[next], at);
    }
}

std::string_view TerminalTypeAsk() {
    static constexpr std::array<char, 9> ask = {static_cast<char>(Iac),
                                                static_cast<char>(Do),
                                                static_cast<char>(TerminalType),
                                                static_cast<char>(Iac),
                                                static_cast<char>(Sb),
                                                static_cast<char>(TerminalType),
                                                '\x01',
                                                static_cast<char>(Iac),
                                                static_cast<char>(Se)};
    return {ask.data(), ask.size()};
}

std::string_view TelnetGreeting() {
    static constexpr auto greeting = [] {
        std::array<char, 3 * std::size(Greeting)> bytes{};
        std::size_t i = 0;
        for (const Request& r : Greeting) {
            bytes[i++] = static_cast<char>(Iac);
            bytes[i++] = static_cast<char>(r.verb);
            bytes[i++] = static_cast<char>(r.option);
        }
        return bytes;
    }();
    return {greeting.data(), greeting.size()};
}

}  // namespace doorhost
