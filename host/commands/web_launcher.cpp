/*
 * Works out the web server program's path from the running executable's own and replaces the
 * process with it, so control comes back only after a failure.
 */
#include "host/commands/web_launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "host/config/module_name.h"
#include "host/node/exit_status.h"

namespace doorhost {
namespace fs = std::filesystem;

fs::path WebProgram(const fs::path& executable) {
    fs::path beside = executable.parent_path() / WebProgramName;
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    // Folds any ".." as text, without asking the file system: for DIR/bin/doorhost the test
    // expects DIR/lib/filereq/doorhost-web.
    return (executable.parent_path() / InstalledModuleDir).lexically_normal() / WebProgramName;
}

int ExecWebCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        err << "doorhost web: /proc/self/exe: " << ec.message() << ": " << WebProgramName
            << " is looked for beside doorhost, which cannot tell where it is\n";
        return ExitFailed;
    }
    fs::path program = WebProgram(self);
    // The program's path takes the place of "web" as argv[0]. The pointer is into `program`, which
    // must outlive the execv.
    std::vector<const char*> args{program.c_str()};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    // execv discards this process's memory, and output still buffered in it would be lost.
    out.flush();
    ::execv(program.c_str(), const_cast<char* const*>(args.data()));
    err << "doorhost web: cannot run " << program.string() << ": " << std::strerror(errno) << "\n";
    return ExitFailed;
}

}  // namespace doorhost
