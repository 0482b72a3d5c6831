// A fresh directory under the temporary directory that only this user can enter, removed with
// what it holds on every way out, an _exit included.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/node/exit_removals.h"

namespace doorhost {

class PrivateDirectory {
  public:
    // Null, with `why`, when none could be made.
    static std::unique_ptr<PrivateDirectory> Make(const std::string& prefix, std::string& why);
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateDirectory(std::filesystem::path path);

    std::filesystem::path path_;
    RemovalOnExit removal_;
};

}  // namespace doorhost
