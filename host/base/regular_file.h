// A file that a sysop or a BBS names (the configuration, a drop file), read without waiting
// on it: a FIFO with no writer or a terminal named by mistake must not hold the node.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace doorhost {

// Why the file was not read: the system's words for an errno ("Permission denied"), or what
// the file is instead of a regular file ("a FIFO, not a regular file").
class UnreadableFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole of `file`, opened non-blocking and read only when fstat says it is a regular file.
std::string ReadRegularFile(const std::filesystem::path& file);

}  // namespace doorhost
