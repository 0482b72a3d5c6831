// One run of a transfer program on the caller's connection (its transfer link). While it runs
// the session reads no keys, the program's stderr is kept for the log and its exit status
// alone decides. What the caller sends as the program ends is protocol, not keys: it is taken
// until the protocol's last bytes are in or the line is quiet. A program that ends midway
// leaves the caller's program cancelled, not waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/connections/connection.h"
#include "host/transfers/transfer.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {

struct ProgramCall {
    std::vector<std::string> arguments;  // the program first
    std::filesystem::path cwd;           // empty: ours
    // RLIMIT_FSIZE; an upload's directory (cwd) is watched for more than one file or more
    // than this in all.
    std::optional<std::uint64_t> fileSizeLimit;
    // Descriptors (3 and up) the program gets open under the same numbers.
    std::vector<int> inherited;
    LineWatcher* watcher = nullptr;  // sees the line's bytes as they pass
    // Called on every turn of the wait for the program, with the bytes it has written so far.
    std::function<void(std::uint64_t programWrote)> turn = nullptr;
};

struct ProgramEnding {
    // NotRun: it never ran (no program, no line); Lost: it ran, its status is unknown.
    enum Kind { Exited, Signalled, Stopped, NotRun, Lost } kind = Exited;
    int code = 0;        // Exited: the status; Signalled: the signal
    std::string reason;  // Stopped: why we stopped it; NotRun: why it did not run
    std::string stderrTail;
    bool callerGone = false;  // he hung up: the session ends at the next keepAlive()
    // The caller's answer to the protocol's batchEnd never came, and was taken as given.
    bool batchEndAnswered = false;
};

// How the program becomes itself in the child forked for it, once its line, directory and
// limits are set: exec, or in tests a stand-in.
class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // Becomes the program `argv` names, and closes `running` once it runs (it is close-on-exec,
    // so an exec does); returns only when it cannot, errno saying why. Only async-signal-safe
    // calls: the parent may have threads.
    virtual void start(char* const argv[], int running) const = 0;
};

// execvp(3).
const ProgramStarter& ExecStarter();

// The program is stopped when `deadline` passes (the caller's time limit), the caller hangs up
// or the node is signalled. Its last line of stderr that says anything goes to the log. Its
// time is the host clock's.
ProgramEnding RunProgram(Connection& connection, const Protocol& protocol, const ProgramCall& call,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         CallerChannel& channel, const ProgramStarter& starter = ExecStarter());

// What an upload's directory holds.
struct UploadEntries {
    std::size_t count = 0;
    std::size_t regular = 0;
    std::uint64_t largest = 0;
    std::uint64_t total = 0;
    std::filesystem::path first;
};
UploadEntries InspectUpload(const std::filesystem::path& dir);

// "sz exit status 3 (the program's last words)" and the like, for the log.
std::string Describe(const ProgramEnding& ending, const std::string& program);

// The last line of `text` that says anything: lrzsz ends many with a blank one.
std::string LastLine(const std::string& text);

}  // namespace doorhost
