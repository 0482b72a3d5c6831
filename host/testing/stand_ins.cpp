#include "host/testing/stand_ins.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace doorhost::testing {

std::string StandIns::add(std::string name, Body body) {
    bodies_[name] = std::move(body);
    return name;
}

void StandIns::start(char* const argv[], int) const {
    auto found = bodies_.find(std::string_view(argv[0]));
    if (found == bodies_.end()) {
        ::execvp(argv[0], argv);
        return;
    }
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction was {};
        if (signo == SIGKILL || signo == SIGSTOP || ::sigaction(signo, nullptr, &was) != 0)
            continue;
        bool caught = (was.sa_flags & SA_SIGINFO) != 0 ||
                      (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN);
        if (caught)
            ::signal(signo, SIG_DFL);
    }
    // The exec pipe among them: the parent now knows it runs.
    long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < most; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0)
            ::close(fd);
    }
    std::vector<std::string> arguments;
    for (char* const* a = argv; *a != nullptr; ++a) arguments.emplace_back(*a);
    ::_exit(found->second(arguments));
}

int ExecInstead(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {program};
    if (!arguments.empty())
        all.insert(all.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    return 127;
}

}  // namespace doorhost::testing
