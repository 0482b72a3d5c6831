#include "host/request/area_passwords.h"

#include <strings.h>

#include <vector>

namespace doorhost {
namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// Each word of `line` after the first, as [start, end) offsets.
std::vector<std::pair<std::size_t, std::size_t>> LaterWords(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t i = 0;
    bool first = true;
    while (i < line.size()) {
        while (i < line.size() && Blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !Blank(line[i])) ++i;
        if (i == start)
            break;
        if (!first)
            words.emplace_back(start, i);
        first = false;
    }
    return words;
}

}  // namespace

const std::string& PasswordFor(const FileArea& area, std::string_view name) {
    for (const auto& [file, word] : area.passwords)
        if (file.size() == name.size() && ::strncasecmp(file.data(), name.data(), name.size()) == 0)
            return word;
    return area.password;
}

PasswordCheck CheckPassword(const std::string& needed, std::optional<std::string_view> given) {
    if (needed.empty())
        return PasswordCheck::NotNeeded;
    if (!given)
        return PasswordCheck::Missing;
    unsigned char differ = needed.size() == given->size() ? 0 : 1;
    for (std::size_t i = 0; i < given->size(); ++i)
        differ |= static_cast<unsigned char>((*given)[i] ^ needed[i % needed.size()]);
    return differ == 0 ? PasswordCheck::Right : PasswordCheck::Wrong;
}

std::optional<std::string_view> GivenPassword(std::string_view line) {
    for (auto [start, end] : LaterWords(line))
        if (line[start] == '!')
            return end - start > 1 ? std::optional(line.substr(start + 1, end - start - 1))
                                   : std::nullopt;
    return std::nullopt;
}

std::string WithoutPasswords(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '!') {
            out += line[i++];
            continue;
        }
        out += "!***";
        while (i < line.size() && !Blank(line[i])) ++i;
    }
    return out;
}

}  // namespace doorhost
