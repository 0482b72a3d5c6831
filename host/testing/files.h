// For tests: a temporary directory, and what a file or a descriptor holds.
#pragma once

#include <filesystem>
#include <string>

#include "tests/temp_dir.h"

namespace doorhost::testing {

// A fresh directory for a test, removed with what it holds.
using testhost::TempDir;

// The whole of `file`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// What `fd` holds now, read without waiting for more.
std::string ReadWaiting(int fd);

}  // namespace doorhost::testing
