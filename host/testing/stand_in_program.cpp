// A stand-in for a transfer program that a whole doorhost run finds on its PATH, for the tests
// that cannot hand doorhost a function to run: a test links a name (sz, rz) to this file in a
// directory of its own, so nothing it runs is a script written where the tests' files go
// (which may be mounted noexec). What it does is told by its environment:
//   DOORHOST_STAND_IN=version   prints a blank line and "NAME (lrzsz) 0.12.21rc", as lrzsz's
//                               --version does
//   DOORHOST_STAND_IN=hold      writes its pid to DOORHOST_STAND_IN_PID (through a rename, so a
//                               reader never sees half of it), ignores SIGTERM, starts what
//                               looks like a ZMODEM receive and waits a minute
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int, char** argv) {
    const char* mode = std::getenv("DOORHOST_STAND_IN");
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    if (mode != nullptr && std::strcmp(mode, "version") == 0) {
        std::printf("\n%s (lrzsz) 0.12.21rc\n", name.c_str());
        return 0;
    }
    if (mode != nullptr && std::strcmp(mode, "hold") == 0) {
        const char* pidFile = std::getenv("DOORHOST_STAND_IN_PID");
        if (pidFile == nullptr)
            return 2;
        std::string fresh = std::string(pidFile) + ".new";
        FILE* out = std::fopen(fresh.c_str(), "w");
        if (out == nullptr)
            return 2;
        std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
        std::fclose(out);
        if (std::rename(fresh.c_str(), pidFile) != 0)
            return 2;
        ::signal(SIGTERM, SIG_IGN);
        const char start[] = "rz\r";
        if (::write(1, start, sizeof start - 1) < 0)
            return 2;
        ::sleep(60);
        return 0;
    }
    std::fprintf(stderr, "%s: DOORHOST_STAND_IN is not version or hold\n", name.c_str());
    return 2;
}
