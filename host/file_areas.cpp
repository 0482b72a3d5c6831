#include "host/file_areas.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace doorhost {
namespace fs = std::filesystem;
namespace {

char Fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool Match(std::string_view p, std::string_view n) {
    // Iterative, with one back-up point for the last star: linear in practice, never exponential.
    std::size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || Fold(p[pi]) == Fold(n[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool Inside(const fs::path& file, const fs::path& dir) {
    auto f = file.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
        if (d->empty())
            continue;  // the trailing "" of a path ending in a separator
        if (f == file.end() || *f != *d)
            return false;
    }
    return true;
}

}  // namespace

bool PlainName(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
           name != "..";
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.'))
        return false;
    return Match(pattern, name);
}

FileAreas::FileAreas(std::vector<FileArea> areas) : areas_(std::move(areas)) {}

const FileArea* FileAreas::find(std::string_view name) const {
    for (const FileArea& area : areas_)
        if (area.name.size() == name.size() &&
            ::strncasecmp(area.name.data(), name.data(), name.size()) == 0)
            return &area;
    return nullptr;
}

AreaMatch FileAreas::match(std::string_view pattern, const FileArea* area, std::size_t cap) const {
    AreaMatch found;
    if (area != nullptr) {
        matchIn(*area, pattern, cap, found);
    } else {
        for (const FileArea& a : areas_) matchIn(a, pattern, cap, found);
    }
    return found;
}

void FileAreas::matchIn(const FileArea& area, std::string_view pattern, std::size_t cap,
                        AreaMatch& found) const {
    std::error_code ec;
    fs::path root = fs::canonical(area.dir, ec);
    if (ec)
        return;
    std::vector<std::string> names;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (WildcardMatch(pattern, name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        fs::path path = root / name;
        // A link may point elsewhere inside its area, never outside it.
        fs::path real = fs::canonical(path, ec);
        if (ec) {
            found.refused.emplace_back(name, "a broken link");
            continue;
        }
        if (!Inside(real, root)) {
            found.refused.emplace_back(name, "a link out of its area");
            continue;
        }
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            found.refused.emplace_back(name, "not a regular file");
            continue;
        }
        if (found.files.size() >= cap) {
            found.capped = true;
            return;
        }
        found.files.push_back({&area, path, real, name, static_cast<std::uint64_t>(st.st_size),
                               st.st_dev, st.st_ino});
    }
}

}  // namespace doorhost
