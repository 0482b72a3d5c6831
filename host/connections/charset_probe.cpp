#include "host/connections/charset_probe.h"

#include <array>

#include "host/base/clock.h"
#include "host/node/signals.h"

namespace doorhost {
namespace {

constexpr std::size_t LongestReport = 16;  // ESC [ and two numbers of a few digits

constexpr std::array<std::string_view, 11> Utf8Names = {"XTERM", "RXVT",    "SCREEN",  "TMUX",
                                                        "LINUX", "PUTTY",   "KONSOLE", "ALACRITTY",
                                                        "FOOT",  "WEZTERM", "KITTY"};
constexpr std::array<std::string_view, 7> Cp437Names = {
    "ANSI", "ANSI-BBS", "PC-ANSI", "PCANSI", "SYNCTERM", "NETRUNNER", "CTERM"};

bool Names(std::string_view name, std::string_view family) {
    // The family itself or a variant of it: XTERM, XTERM-256COLOR, SCREEN.XTERM; not XTERMINAL.
    return name.starts_with(family) && (name.size() == family.size() ||
                                        name[family.size()] == '-' || name[family.size()] == '.');
}

}  // namespace

std::optional<Charset> CharsetOfTerminalType(std::string_view name) {
    if (name.find("UTF-8") != std::string_view::npos || name.find("UTF8") != std::string_view::npos)
        return Charset::Utf8;
    for (std::string_view family : Utf8Names)
        if (Names(name, family))
            return Charset::Utf8;
    for (std::string_view family : Cp437Names)
        if (Names(name, family))
            return Charset::Cp437;
    return std::nullopt;
}

bool CursorReportReader::partOfReport(unsigned char c) const {
    if (held_.empty())
        return c == 0x1B;
    if (held_.size() == 1)
        return c == '[';
    if (held_.size() >= LongestReport)
        return false;
    char last = held_.back();
    bool digitLast = last >= '0' && last <= '9';
    bool semicolon = held_.find(';') != std::string::npos;
    if (c >= '0' && c <= '9')
        return true;
    if (c == ';')
        return digitLast && !semicolon;
    return c == 'R' && digitLast && semicolon;
}

std::optional<int> CursorReportReader::feed(std::string_view bytes, std::string& keys) {
    std::optional<int> column;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (found_) {
            keys.push_back(ch);
            continue;
        }
        if (!partOfReport(c)) {
            // Not a report after all: what was held, and this byte, are keys (an ESC may start
            // one).
            keys += held_;
            held_.clear();
            if (c == 0x1B)
                held_.push_back(ch);
            else
                keys.push_back(ch);
            continue;
        }
        held_.push_back(ch);
        if (c == 'R') {
            int n = 0;
            for (std::size_t k = held_.find(';') + 1; k + 1 < held_.size(); ++k)
                n = n > 9999 ? n : n * 10 + (held_[k] - '0');
            column = n;
            held_.clear();
            found_ = true;
        }
    }
    return column;
}

std::string CursorReportReader::flush() {
    std::string keys;
    keys.swap(held_);
    return keys;
}

ProbeResult ProbeCharset(Connection& connection, std::chrono::milliseconds timeout) {
    ProbeResult result;
    CursorReportReader reader;
    try {
        connection.write("\r\xC3\xA9\x1b[6n");
        SteadyTime deadline = Now() + timeout;
        while (PendingSignal() == 0) {
            std::chrono::milliseconds left = Until(deadline);
            if (left.count() <= 0)
                break;
            std::string bytes;
            connection.read(bytes, left);
            if (std::optional<int> column = reader.feed(bytes, result.keys)) {
                result.answered = true;
                result.column = *column;
                result.charset = *column == 2 ? Charset::Utf8 : Charset::Cp437;
                break;
            }
        }
        result.keys += reader.flush();
        connection.write("\r\x1b[K");
    } catch (const ConnectionLost&) {
        result.keys += reader.flush();
    }
    return result;
}

}  // namespace doorhost
