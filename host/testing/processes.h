// For tests: programs run to their end with their output collected, or started as a caller's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace doorhost::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs `arguments` with standard input from /dev/null.
RunResult RunProgram(const std::vector<std::string>& arguments);

// `arguments` as execve and posix_spawn take them, null-ended; good while `arguments` lives.
std::vector<char*> Argv(const std::vector<std::string>& arguments);
// The caller's program in his directory `dir` on `in` and `out`, its errors appended to `said`;
// its pid, or -1.
pid_t StartCaller(std::vector<char*>& argv, const std::string& dir, const std::string& said, int in,
                  int out);

// Whether the shell finds `program` on the PATH (lrzsz, socat: what a test may need).
bool Installed(const char* program);

}  // namespace doorhost::testing
