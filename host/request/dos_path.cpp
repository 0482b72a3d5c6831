#include "host/request/dos_path.h"

#include <strings.h>

#include <cctype>
#include <system_error>
#include <vector>

namespace doorhost {
namespace fs = std::filesystem;

DosPathResolver::DosPathResolver(std::map<char, fs::path> drives, fs::path defaultDir)
    : drives_(std::move(drives)), defaultDir_(std::move(defaultDir)) {}

std::optional<fs::path> DosPathResolver::resolve(std::string_view dosPath, std::string& why) const {
    fs::path at;
    std::string_view rest = dosPath;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        auto drive = drives_.find(letter);
        if (drive == drives_.end()) {
            why = std::string("drive ") + letter + ": is not mapped";
            return std::nullopt;
        }
        at = drive->second;
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == '/') {
        at = "/";
    } else {
        at = defaultDir_;
    }

    std::vector<std::string> components;
    std::string component;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!component.empty())
                components.push_back(std::move(component));
            component.clear();
        } else {
            component += c;
        }
    }
    if (!component.empty())
        components.push_back(std::move(component));
    if (components.empty()) {
        why = "no file name";
        return std::nullopt;
    }

    for (const std::string& name : components) {
        if (name == "." || name == "..") {
            why = "a path may not name . or ..";
            return std::nullopt;
        }
        std::error_code ec;
        fs::path exact = at / name;
        if (fs::exists(exact, ec)) {
            at = exact;
            continue;
        }
        // The first match in name order, so that the answer does not depend on the listing.
        std::optional<fs::path> match;
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            std::string candidate = it->path().filename().string();
            if (::strcasecmp(candidate.c_str(), name.c_str()) == 0 &&
                (!match || candidate < match->filename().string()))
                match = it->path();
        }
        if (!match) {
            why = "no such file";
            return std::nullopt;
        }
        at = *match;
    }
    return at;
}

}  // namespace doorhost
