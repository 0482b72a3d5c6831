#include "host/base/dos_text.h"

namespace doorhost {
namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string_view> DosTextLines(std::string_view text) {
    std::size_t end = text.find('\x1A');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (Blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && Blank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !Blank(s[i])) ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

}  // namespace doorhost
