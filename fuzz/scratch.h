// Where a fuzz target keeps the files it writes: in memory (/dev/shm) where the system has it,
// since creating, writing and removing files on a disk's file system costs a run far more than
// the code under test; the temporary directory elsewhere. Named after the process, so that
// targets and jobs running at once keep apart.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fuzz {

inline std::filesystem::path ScratchPath(const std::string& name) {
    std::filesystem::path base = ::access("/dev/shm", W_OK | X_OK) == 0
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path();
    return base / (name + "-" + std::to_string(::getpid()));
}

}  // namespace fuzz
