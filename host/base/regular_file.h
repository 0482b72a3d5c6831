// A file that a sysop or a BBS names (the configuration, a drop file, the log, the ledger,
// DSZLOG), opened without waiting on it: a FIFO with no writer or reader, or a terminal named
// by mistake, must not hold the node.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/base/descriptor.h"

namespace doorhost {

// Why the file was not read: the system's words for an errno ("Permission denied"), or what
// the file is instead of a regular file ("a FIFO, not a regular file").
class UnreadableFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole of `file`, opened non-blocking and read only when fstat says it is a regular file.
std::string ReadRegularFile(const std::filesystem::path& file);

// `file` opened with `flags` (O_WRONLY | O_APPEND | O_CREAT, say) non-blocking, and kept only
// when fstat says it is a regular file; throws UnreadableFile with why not.
Descriptor OpenRegularFile(const std::filesystem::path& file, int flags, mode_t mode = 0644);

// What `file` is when it is there and no regular file ("a FIFO, not a regular file"); empty
// when it is one or is missing. For a file another library opens by its name.
std::string NotARegularFile(const std::filesystem::path& file);

}  // namespace doorhost
