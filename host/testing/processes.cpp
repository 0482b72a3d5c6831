/*
 * Starts programs in two ways. RunProgram() spawns one, drains both its output pipes until they
 * close, then reaps it and returns output and status together. StartCaller() forks one onto
 * descriptors it is given and returns at once, leaving the wait to whoever holds the pid.
 */
#include "host/testing/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace doorhost::testing {
namespace {

// Follows the shell's convention: exit code 3 stays 3, death by SIGKILL (9) gives 137.
int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

// posix_spawn does not search the PATH, so the first argument must be a path to the program.
RunResult RunProgram(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv = Argv(arguments);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write ends are closed next; while they stayed open, the reads below would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0)
        throw std::runtime_error("posix_spawn failed");
    RunResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are drained in one loop, as a program blocked on a full error pipe would never
    // finish its standard output.
    while (open > 0) {
        ::poll(fds, 2, 1000);
        for (pollfd& f : fds) {
            if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(f.fd);
                // poll() skips a negative descriptor, so the closed pipe is not looked at again.
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    result.status = StatusOf(raw);
    return result;
}

std::vector<char*> Argv(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// `program` goes into the shell command unquoted, so it must be a plain name.
bool Installed(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

pid_t StartCaller(std::vector<char*>& argv, const std::string& dir, const std::string& said, int in,
                  int out) {
    pid_t caller = ::fork();
    if (caller == 0) {
        // Opened before the chdir, so a relative `said` is resolved against the test's directory,
        // not `dir`.
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return caller;
}

}  // namespace doorhost::testing
