// Writes every byte to a descriptor, retrying EINTR and short writes, and whole files.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace doorhost {

// False on an error (errno says which) or when nothing more could be written (errno ENOSPC).
// `write` is the system call, or a stand-in of a test.
bool WriteAll(int fd, std::string_view bytes,
              ssize_t (*write)(int, const void*, std::size_t) = ::write);

// Writes `bytes` as `target` (mode 0644) through a temporary name in its directory: a reader
// finds the old file or the new one, never half of one. False with `why`, the system's words.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, std::string& why);

}  // namespace doorhost
