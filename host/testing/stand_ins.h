// For tests: transfer programs as functions, run in the child forked for them, so that no
// script has to be written to a temporary directory and run from there (it may be noexec). The
// child is first made what an exec would leave: its close-on-exec descriptors closed and its
// caught signals back to their defaults. A name the table does not hold is exec'd as it is.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/transfers/program_run.h"

namespace doorhost::testing {

class StandIns final : public ProgramStarter {
  public:
    // Its arguments, its name first; it returns its exit status.
    using Body = std::function<int(const std::vector<std::string>& arguments)>;
    // `name`, for a transfer's programs.
    std::string add(std::string name, Body body);
    void start(char* const argv[], int running) const override;

  private:
    std::map<std::string, Body, std::less<>> bodies_;
};

// What a script's `exec program "$@"` does: `arguments` but the first, after `program` found on
// PATH. Returns only when it cannot run (127).
int ExecInstead(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace doorhost::testing
