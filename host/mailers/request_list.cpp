#include "host/mailers/request_list.h"

#include <charconv>

namespace doorhost {
namespace {

constexpr std::size_t LongestLine = 255;

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

bool HoldsControl(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

RequestedFile ParseLine(std::string_view line, std::size_t number) {
    RequestedFile file;
    file.line = number;
    std::vector<std::string_view> words = Words(line);
    file.name = std::string(words[0].substr(0, LongestLine));
    if (line.size() > LongestLine) {
        file.refused = "a line over " + std::to_string(LongestLine) + " characters";
        return file;
    }
    if (HoldsControl(line)) {
        file.refused = "control characters in the line";
        return file;
    }
    if (words[0][0] == '!') {
        file.name = "!...";  // a password, shown to nobody
        file.refused = "a password without a file name";
        return file;
    }
    if (words[0][0] == '[') {
        file.refused = "a request list names no areas";
        return file;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w[0] == '!' && !file.password) {
            if (w.size() > 1)
                file.password = std::string(w.substr(1));
        } else if ((w[0] == '+' || w[0] == '-') && file.update == RequestedFile::Update::None) {
            std::string_view digits = w.substr(1);
            std::int64_t since = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), since);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
                since < 0) {
                file.refused = "the update word is not " + std::string(1, w[0]) +
                               " and a time in seconds since 1970";
                return file;
            }
            file.update = w[0] == '+' ? RequestedFile::Update::Newer : RequestedFile::Update::Older;
            file.since = since;
        } else {
            file.extraWords = true;
        }
    }
    return file;
}

}  // namespace

std::vector<RequestedFile> ParseRequestList(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw MailerFileError(0, "holds a NUL byte: not a request list");
    std::size_t end = text.find('\x1A');  // ^Z ends a DOS text
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    std::vector<RequestedFile> files;
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty())
            files.push_back(ParseLine(line, number));
    }
    return files;
}

}  // namespace doorhost
