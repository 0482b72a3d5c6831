// DOS-style paths from the door ("C:\LISTS\ALLFILES.TXT") to existing POSIX files: the drive
// from the configured mapping, backslashes as separators, each component matched against the
// existing names without regard to case (the door upper-cases its command line).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace doorhost {

class DosPathResolver {
  public:
    // `defaultDir` takes a path without a drive.
    DosPathResolver(std::map<char, std::filesystem::path> drives, std::filesystem::path defaultDir);

    // The existing file or directory named; nullopt with `why` set when there is none.
    std::optional<std::filesystem::path> resolve(std::string_view dosPath, std::string& why) const;

  private:
    std::map<char, std::filesystem::path> drives_;
    std::filesystem::path defaultDir_;
};

}  // namespace doorhost
