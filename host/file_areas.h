// The sysop's file areas and the lookup of a requested name in them: case-insensitive, with
// `*` and `?`, regular files only, and never a symbolic link that leads out of its area.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings.h"

namespace doorhost {

// `*` any run of characters, `?` one character, without regard to ASCII case. A leading dot
// of the name is matched only by a dot, as in a shell.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// One directory entry's name: not empty, no separator or drive, not "." or "..".
bool PlainName(std::string_view name);

struct AreaFile {
    const FileArea* area = nullptr;
    std::filesystem::path path;
    std::filesystem::path real;  // path with its links resolved, inside the area
    std::string name;
    std::uint64_t size = 0;
    dev_t device = 0;  // with inode: the same file however it was named
    ino_t inode = 0;
};

struct AreaMatch {
    std::vector<AreaFile> files;
    // Names that matched but are not offered: a directory, a link out of its area, ...
    std::vector<std::pair<std::string, std::string>> refused;  // name, why
    bool capped = false;  // more files matched than the cap allows
};

class FileAreas {
  public:
    explicit FileAreas(std::vector<FileArea> areas);

    const std::vector<FileArea>& areas() const { return areas_; }
    // The area of that name, without regard to case; null when there is none.
    const FileArea* find(std::string_view name) const;

    // The files of `area` (every area when null) that `pattern` names, in area order and then
    // name order; at most `cap` of them.
    AreaMatch match(std::string_view pattern, const FileArea* area, std::size_t cap) const;

  private:
    void matchIn(const FileArea& area, std::string_view pattern, std::size_t cap,
                 AreaMatch& found) const;

    std::vector<FileArea> areas_;
};

}  // namespace doorhost
