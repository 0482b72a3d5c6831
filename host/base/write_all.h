// Writes every byte to a descriptor, retrying EINTR and short writes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace doorhost {

// False on an error (errno says which) or when nothing more could be written (errno ENOSPC).
// `write` is the system call, or a stand-in of a test.
bool WriteAll(int fd, std::string_view bytes,
              ssize_t (*write)(int, const void*, std::size_t) = ::write);

}  // namespace doorhost
