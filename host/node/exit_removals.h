// Paths to remove before the node ends with _exit (a hang-up, a time-out, a signal), which
// runs no destructors: a private upload directory, a download not yet complete.
#pragma once

#include <cstdint>
#include <filesystem>

namespace doorhost {

// Registers `path` for its lifetime; the owner removes the path itself on the normal way out.
class RemovalOnExit {
  public:
    explicit RemovalOnExit(const std::filesystem::path& path);
    ~RemovalOnExit();
    RemovalOnExit(const RemovalOnExit&) = delete;
    RemovalOnExit& operator=(const RemovalOnExit&) = delete;

  private:
    std::uint64_t id_;
};

// Removes every registered path (directories with what they hold). Called just before _exit.
void RemoveRegisteredPaths() noexcept;

}  // namespace doorhost
