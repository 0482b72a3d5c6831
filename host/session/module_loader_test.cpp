#include "host/session/module_loader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;
const std::string Fixtures = DOORHOST_FIXTURES;

// Each refusal as doorhost reports it: one line, status 3.
TEST(ModuleLoader, RefusesWhatIsNotAnImageOfThisKit) {
    TempDir temp;
    struct Case {
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {Fixtures + "/missing.so", Fixtures + "/missing.so: no such file"},
        {Fixtures + "/not_an_image.so",
         Fixtures + "/not_an_image.so: not a module image (not a shared object)"},
        {Fixtures + "/no_header.so",
         Fixtures + "/no_header.so: not a module image (no ModuleHeader)"},
        {Fixtures + "/bad_signature.so",
         Fixtures + "/bad_signature.so: not a module image (signature 0x5958, not \"QV\")"},
        {Fixtures + "/kit_200.so",
         Fixtures + "/kit_200.so: built for kit version 200; this host runs kit version 201"},
    };
    for (const Case& c : cases) {
        RunResult r = RunProgram({DOORHOST_BINARY, "--system-dir", temp.path().string(),
                                  "--log-file", (temp.path() / "log").string(), c.file});
        EXPECT_EQ(r.status, 3) << c.file;
        EXPECT_EQ(r.err, "doorhost: " + c.line + "\n");
        EXPECT_THROW(ModuleImage{c.file}, BadImage);
    }
}

// The loader maps what the ELF headers describe: a short copy of a real image would be SIGBUS
// inside dlopen, so it is refused before, wherever it was cut.
TEST(ModuleLoader, RefusesATruncatedImage) {
    TempDir temp;
    const auto whole = fs::file_size(DOORHOST_IMAGE);
    for (std::uintmax_t size : {std::uintmax_t{4096}, std::uintmax_t{40}, whole - 1}) {
        fs::path image = temp.path() / ("cut" + std::to_string(size) + ".so");
        fs::copy_file(DOORHOST_IMAGE, image);
        fs::resize_file(image, size);
        RunResult r = RunProgram({DOORHOST_BINARY, "--system-dir", temp.path().string(),
                                  "--log-file", (temp.path() / "log").string(), image.string()});
        EXPECT_EQ(r.status, 3) << size;
        EXPECT_EQ(r.err, "doorhost: " + image.string() + ": not a module image (truncated)\n");
    }
}

// A FIFO with no writer is refused at once rather than waited on.
TEST(ModuleLoader, RefusesAFifoWithoutWaiting) {
    TempDir temp;
    fs::path fifo = temp.path() / "door.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = RunProgram({DOORHOST_BINARY, "--system-dir", temp.path().string(), "--log-file",
                              (temp.path() / "log").string(), fifo.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "doorhost: " + fifo.string() + ": not a file\n");
}

// With no descriptor left the image cannot be opened, and the line says so rather than
// calling it something other than an image.
TEST(ModuleLoader, AnImageThatCannotBeOpenedSaysWhy) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    std::exception_ptr error;
    try {
        ModuleImage image(DOORHOST_IMAGE);
    } catch (...) {
        error = std::current_exception();
    }
    // The sanitizers' checks need descriptors of their own: the refusal is read afterwards.
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    std::string what;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const BadImage& e) {
        what = e.what();
    }
    EXPECT_EQ(what, std::string(DOORHOST_IMAGE) + ": cannot be opened: Too many open files");
}

// A link, or a copy where the temporary directory is on another file system.
void PlaceFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to);
}

// An installed doorhost takes a bare name for the module in its own ../lib/filereq, wherever it
// is started from; a name with a slash or ending in ".so" is a path as before.
TEST(ModuleLoader, FindsAnInstalledModuleByItsName) {
    TempDir temp;
    const fs::path lib = temp.path() / "lib" / "filereq";
    fs::create_directories(temp.path() / "bin");
    fs::create_directories(lib);
    const fs::path doorhost = temp.path() / "bin" / "doorhost";
    PlaceFile(DOORHOST_BINARY, doorhost);
    PlaceFile(Fixtures + "/no_header.so", lib / "no_header.so");
    struct Case {
        std::string module;
        std::string line;
    };
    const Case cases[] = {
        {"no_header", (lib / "no_header.so").string() + ": not a module image (no ModuleHeader)"},
        {"missing", (lib / "missing.so").string() + ": no such file"},
        {"no_header.so", "no_header.so: no such file"},
        {"fixtures/no_header", "fixtures/no_header: no such file"},
        {Fixtures + "/no_header.so",
         Fixtures + "/no_header.so: not a module image (no ModuleHeader)"},
    };
    for (const Case& c : cases) {
        RunResult r = RunProgram({doorhost.string(), "--system-dir", temp.path().string(),
                                  "--log-file", (temp.path() / "log").string(), c.module});
        EXPECT_EQ(r.status, 3) << c.module;
        EXPECT_EQ(r.err, "doorhost: " + c.line + "\n");
    }

    // The door itself, run to its first key: standard input is at its end, a hang-up.
    PlaceFile(DOORHOST_IMAGE, lib / "filereq.so");
    fs::path log = temp.path() / "door.log";
    RunResult r = RunProgram({doorhost.string(), "--system-dir", temp.path().string(), "--log-file",
                              log.string(), "--connection", "stdio", "filereq"});
    EXPECT_EQ(r.status, 4) << r.err;
    std::string text = ReadFile(log);
    EXPECT_NE(text.find(", module " + (lib / "filereq.so").string() + "\n"), std::string::npos)
        << text;
}

TEST(ModuleLoader, TakesTheDoorsImage) {
    ModuleImage image(DOORHOST_IMAGE);
    EXPECT_EQ(image.header().signature, ModuleSignature);
    EXPECT_EQ(image.header().kitVersion, ModuleKitVersion);
    EXPECT_EQ(image.header().serviceTable[0], HostServiceUnfilled);
}

// A service the host lacks ends the session cleanly, naming the service.
TEST(ModuleLoader, AnUnprovidedServiceEndsTheSessionNamingIt) {
    TempDir temp;
    fs::path log = temp.path() / "log";
    RunResult r = RunProgram({DOORHOST_BINARY, "--system-dir", temp.path().string(), "--log-file",
                              log.string(), Fixtures + "/calls_unprovided.so"});
    EXPECT_EQ(r.status, 1);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("session ends: the door called host service 200, which this host does not "
                        "provide (status 1)"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace doorhost::testing
