#include "host/mailers/srif_file.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <map>

#include "host/base/dos_text.h"
#include "host/base/escaped_text.h"
#include "host/base/text_case.h"

namespace doorhost {
namespace {

bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <typename T>
bool Number(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes digits up to `stop` (or the end) from the front of `s`.
bool Part(std::string_view& s, char stop, std::uint32_t& value) {
    std::size_t end = stop == 0 ? s.size() : s.find(stop);
    if (end == std::string_view::npos || end == 0 || end > 5)
        return false;
    if (!Number(s.substr(0, end), value))
        return false;
    s.remove_prefix(stop == 0 ? end : end + 1);
    return true;
}

enum class Key {
    Sysop,
    Aka,
    Baud,
    Time,
    RequestList,
    ResponseList,
    RemoteStatus,
    SystemStatus,
    Password,
    SessionType,
    CallerId,
    OurAka,
};

const std::map<std::string_view, Key>& Keys() {
    static const std::map<std::string_view, Key> keys = {
        {"sysop", Key::Sysop},
        {"aka", Key::Aka},
        {"baud", Key::Baud},
        {"time", Key::Time},
        {"requestlist", Key::RequestList},
        {"responselist", Key::ResponseList},
        {"remotestatus", Key::RemoteStatus},
        {"systemstatus", Key::SystemStatus},
        {"password", Key::Password},
        {"sessiontype", Key::SessionType},
        {"callerid", Key::CallerId},
        {"ouraka", Key::OurAka},
    };
    return keys;
}

constexpr Key Required[] = {Key::Sysop,        Key::Aka,         Key::Baud,
                            Key::Time,         Key::RequestList, Key::ResponseList,
                            Key::RemoteStatus, Key::SystemStatus};
constexpr const char* RequiredNames[] = {
    "Sysop", "AKA", "Baud", "Time", "RequestList", "ResponseList", "RemoteStatus", "SystemStatus"};

}  // namespace

std::string FtnAddress::text() const {
    std::string s = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
    if (point != 0)
        s += "." + std::to_string(point);
    if (!domain.empty())
        s += "@" + domain;
    return s;
}

std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
    FtnAddress a;
    std::size_t at = text.find('@');
    if (at != std::string_view::npos) {
        std::string_view domain = text.substr(at + 1);
        if (domain.empty() || domain.size() > 32)
            return std::nullopt;
        for (char c : domain)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
                return std::nullopt;
        a.domain = Lowered(domain);
        text = text.substr(0, at);
    }
    if (!Part(text, ':', a.zone) || !Part(text, '/', a.net))
        return std::nullopt;
    if (text.find('.') != std::string_view::npos) {
        if (!Part(text, '.', a.node) || !Part(text, 0, a.point))
            return std::nullopt;
    } else if (!Part(text, 0, a.node)) {
        return std::nullopt;
    }
    return a;
}

SrifFile ParseSrif(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw MailerFileError(0, "holds a NUL byte: not a text file");
    SrifFile srif;
    std::map<Key, std::size_t> seen;  // keyword, line
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = TrimLine(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        ++number;
        if (line.empty())
            continue;
        std::size_t blank = line.find_first_of(" \t");
        std::string_view word = line.substr(0, blank);
        std::string_view value =
            blank == std::string_view::npos ? std::string_view() : TrimLine(line.substr(blank));
        auto known = Keys().find(Lowered(word));
        if (known == Keys().end())
            continue;  // keywords of later revisions and of other mailers
        Key key = known->second;
        auto bad = [&](const std::string& what) -> MailerFileError {
            return MailerFileError(number, std::string(word) + ": " + what);
        };
        if (key != Key::Aka) {
            auto [at, first] = seen.emplace(key, number);
            if (!first)
                throw bad("given twice (first on line " + std::to_string(at->second) + ")");
        } else {
            seen.emplace(key, number);
        }
        if (value.empty() && key != Key::Sysop && key != Key::Password && key != Key::SessionType &&
            key != Key::CallerId && key != Key::OurAka)
            throw bad("no value");
        switch (key) {
            case Key::Sysop:
                srif.sysop = value;
                break;
            case Key::Aka: {
                std::optional<FtnAddress> aka = ParseFtnAddress(value);
                if (!aka)
                    throw bad(QuotedValue(value) +
                              " is not an address (Zone:Net/Node[.Point][@Domain])");
                srif.akas.push_back(*aka);
                break;
            }
            case Key::Baud:
                if (!Number(value, srif.baud))
                    throw bad(QuotedValue(value) + " is not a whole number");
                break;
            case Key::Time: {
                long minutes = 0;
                if (!Number(value, minutes) || minutes < -1)
                    throw bad(QuotedValue(value) + " is not a number of minutes (-1: no limit)");
                if (minutes >= 0)
                    srif.time = std::chrono::minutes(minutes);
                break;
            }
            case Key::RequestList:
                srif.requestList = std::string(value);
                break;
            case Key::ResponseList:
                srif.responseList = std::string(value);
                break;
            case Key::RemoteStatus:
                if (Same(value, "PROTECTED"))
                    srif.protectedSession = true;
                else if (!Same(value, "UNPROTECTED"))
                    throw bad(QuotedValue(value) + " is neither PROTECTED nor UNPROTECTED");
                break;
            case Key::SystemStatus:
                if (Same(value, "LISTED"))
                    srif.listed = true;
                else if (!Same(value, "UNLISTED"))
                    throw bad(QuotedValue(value) + " is neither LISTED nor UNLISTED");
                break;
            case Key::Password:
                srif.passwordGiven = !value.empty();
                break;
            case Key::SessionType:
                srif.sessionType = value;
                break;
            case Key::CallerId:
                srif.callerId = value;
                break;
            case Key::OurAka:
                srif.ourAka = value;
                break;
        }
    }
    for (std::size_t i = 0; i < std::size(Required); ++i)
        if (seen.count(Required[i]) == 0)
            throw MailerFileError(0, std::string("no ") + RequiredNames[i] + " line");
    if (srif.requestList == srif.responseList)
        throw MailerFileError(seen[Key::ResponseList],
                              "ResponseList: the same file as the RequestList");
    return srif;
}

}  // namespace doorhost
