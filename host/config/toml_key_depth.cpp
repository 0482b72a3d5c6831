#include "host/config/toml_key_depth.h"

#include <algorithm>

namespace doorhost {
namespace {

bool KeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ' ' || c == '\t';
}

// The index past the string that begins at `i` (a quote), the line ends within counted in
// `line`. A one-line string left open ends before its line end, as toml++ will say.
std::size_t PastString(std::string_view text, std::size_t i, std::size_t& line) {
    char quote = text[i];
    bool escapes = quote == '"';
    std::string_view three = quote == '"' ? R"(""")" : "'''";
    bool multiLine = text.substr(i, 3) == three;
    i += multiLine ? 3 : 1;
    while (i < text.size()) {
        char c = text[i];
        if (escapes && c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++line;  // a line-ending backslash
            i += 2;
            continue;
        }
        if (!multiLine && (c == quote || c == '\n'))
            return c == quote ? i + 1 : i;
        if (multiLine && text.substr(i, 3) == three) {
            i += 3;
            // Up to two quotes more are the string's own: """a""""" is a"".
            for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
            return i;
        }
        if (c == '\n')
            ++line;
        ++i;
    }
    return std::min(i, text.size());
}

}  // namespace

std::optional<std::size_t> LineOfDeepKey(std::string_view text, std::size_t most) {
    std::size_t line = 1, dots = 0;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            i = PastString(text, i, line);  // a quoted part; the dots go on counting
            continue;
        }
        if (c == '#') {
            std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        if (c == '.') {
            if (++dots >= most)
                return line;
        } else if (!KeyCharacter(c)) {
            dots = 0;
            if (c == '\n')
                ++line;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace doorhost
