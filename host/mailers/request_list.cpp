#include "host/mailers/request_list.h"

#include <charconv>

#include "host/base/dos_text.h"

namespace doorhost {
namespace {

constexpr std::size_t LongestLine = 255;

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
    // A password, shown to nobody, whatever else is wrong with its line.
    file.name = words[0][0] == '!' ? "!..." : std::string(words[0].substr(0, LongestLine));
    if (line.size() > LongestLine) {
        file.refused = "a line over " + std::to_string(LongestLine) + " characters";
        return file;
    }
    if (HoldsControl(line)) {
        file.refused = "control characters in the line";
        return file;
    }
    if (words[0][0] == '!') {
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
                file.badUpdate = true;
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
    std::vector<RequestedFile> files;
    std::size_t number = 0;
    for (std::string_view raw : DosTextLines(text)) {
        ++number;
        std::string_view line = TrimLine(raw);
        if (!line.empty())
            files.push_back(ParseLine(line, number));
    }
    return files;
}

}  // namespace doorhost
