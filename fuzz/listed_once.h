// A directory reader for fuzz targets whose areas never change while the fuzzer runs: each
// directory is read once, not once an input; each name is still looked at on its own.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "host/request/file_areas.h"

namespace fuzz {

inline doorhost::DirectoryReader ListedOnce() {
    return [listed = std::map<std::filesystem::path, std::vector<std::string>>()](
               const std::filesystem::path& dir, std::error_code& ec) mutable {
        auto found = listed.find(dir);
        if (found == listed.end())
            found = listed.emplace(dir, doorhost::ReadDirectory(dir, ec)).first;
        return found->second;
    };
}

}  // namespace fuzz
