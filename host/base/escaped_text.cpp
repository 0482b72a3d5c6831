#include "host/base/escaped_text.h"

#include <cstdio>
#include <string>

namespace doorhost {
namespace {

bool Continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms,
// no surrogates, nothing past U+10FFFF); 0 when there is none.
std::size_t SequenceLength(std::string_view s) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!Continuation(at(i)))
            return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char c) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
}

}  // namespace

std::string EscapedText(std::string_view text) {
    std::string out;
    AppendEscapedText(out, text);
    return out;
}

void AppendEscapedText(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    while (!text.empty()) {
        // Printable ASCII, the most of any line, goes in a run at a time.
        std::size_t plain = 0;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x7F)
            ++plain;
        out.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty())
            break;
        auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            AppendEscaped(out, c);
            text.remove_prefix(1);
            continue;
        }
        std::size_t n = SequenceLength(text);
        // U+0080..U+009F are C1 controls: CSI among them.
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
        if (n == 0 || c1) {
            for (std::size_t i = 0; i < (c1 ? 2 : 1); ++i)
                AppendEscaped(out, static_cast<unsigned char>(text[i]));
            text.remove_prefix(c1 ? 2 : 1);
            continue;
        }
        out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
}

std::string QuotedValue(std::string_view value, std::size_t width) {
    if (value.size() <= width)
        return "\"" + EscapedText(value) + "\"";
    // Not inside a UTF-8 sequence, which would show as escapes that are not in the value.
    std::size_t cut = width;
    for (int back = 0; back < 3 && cut > 0 && Continuation(static_cast<unsigned char>(value[cut]));
         ++back)
        --cut;
    return "\"" + EscapedText(value.substr(0, cut)) + "\xE2\x80\xA6\" (" +
           std::to_string(value.size()) + " characters)";
}

std::string ShownText(std::string_view text, std::size_t width) {
    std::string shown;
    for (char c : text.substr(0, width)) {
        auto u = static_cast<unsigned char>(c);
        shown += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    if (text.size() > width)
        shown = shown.substr(0, width >= 3 ? width - 3 : 0) + "...";
    return shown;
}

}  // namespace doorhost
