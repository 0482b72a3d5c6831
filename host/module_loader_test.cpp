#include "host/module_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/pty_session.h"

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
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("session ends: the door called host service 200, which this host does not "
                        "provide (status 1)"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace doorhost::testing
