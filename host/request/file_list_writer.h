// The ALLFILES and NEWFILES lists a sysop offers his callers, made from the areas themselves:
// a header with the BBS's name and the date, then each area's name and description and, per
// file, its name, size, date and description. CP437 with CR LF, at most 79 columns, as a
// caller's DOS viewer shows them; each written under a temporary name and renamed over the
// old one, so that a caller who downloads it meanwhile gets the old list or the new, whole.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/request/file_area.h"
#include "host/request/file_areas.h"

namespace doorhost {

struct ListedFile {
    std::string name;
    std::uint64_t size = 0;
    std::time_t modified = 0;
    std::string description;
};

struct ListedArea {
    const FileArea* area = nullptr;
    std::vector<ListedFile> files;  // what a request can get, in name order
};

// The files each area offers; an area that cannot be read is there with no files, and `why`
// holds one line for each such area. Archives are asked of `archives`, or read here.
// `warnings` gets one line for each descriptions file whose descriptions were cut.
std::vector<ListedArea> ScanAreas(const std::vector<FileArea>& areas, std::vector<std::string>& why,
                                  const DirectoryReader& read = ReadDirectory,
                                  ArchiveDescriptions* archives = nullptr,
                                  std::vector<std::string>* warnings = nullptr);

// One list's bytes: every file, or with `since` only those changed after it.
std::string FormatFileList(const std::string& bbsName, const std::vector<ListedArea>& areas,
                           std::time_t now, std::optional<std::time_t> since, int newDays);

// Writes the lists that `settings.lists` names; each problem is one line on `err`, and so is
// each warning. Archives are asked of `archives` (the area index's), or read here. The exit
// status: 0, or 1 when an area could not be read (then no list is written) or a list not
// written.
int WriteLists(const std::vector<FileArea>& areas, const FileLists& lists, std::time_t now,
               std::ostream& err, ArchiveDescriptions* archives = nullptr);

}  // namespace doorhost
