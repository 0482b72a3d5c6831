#include "host/commands/web_launcher.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// doorhost at `to`: a link where the file system allows one, as the sanitizers' build is large.
void PlaceDoorhost(const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(DOORHOST_BINARY, to, ec);
    if (ec)
        fs::copy_file(DOORHOST_BINARY, to);
}

TEST(WebLauncher, DoorhostWebRunsTheServerProgramWithItsArguments) {
    // The build's doorhost-web, beside doorhost: the option reached it.
    RunResult built = RunProgram({DOORHOST_BINARY, "web", "--hash-password"});
    EXPECT_EQ(built.status, 2);
    EXPECT_EQ(built.err, "doorhost web: no password on standard input\n");

    // A copy of doorhost with a stand-in beside it: every argument as given, none added.
    TempDir temp;
    PlaceDoorhost(temp.path() / "doorhost");
    fs::path standIn = temp.path() / WebProgramName;
    std::ofstream(standIn) << "#!/bin/sh\nprintf '[%s]' \"$0\" \"$@\"\n";
    fs::permissions(standIn, fs::perms::owner_all);
    RunResult replaced =
        RunProgram({(temp.path() / "doorhost").string(), "web", "--config", "a b.toml", ""});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "[" + standIn.string() + "][--config][a b.toml][]");
}

TEST(WebLauncher, WithoutTheServerProgramItSaysWhereItLookedOnOneLine) {
    TempDir temp;
    fs::create_directories(temp.path() / "bin");
    PlaceDoorhost(temp.path() / "bin" / "doorhost");
    RunResult run = RunProgram({(temp.path() / "bin" / "doorhost").string(), "web", "--help"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "doorhost web: cannot run " +
                           (temp.path() / "lib" / "filereq" / WebProgramName).string() +
                           ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace doorhost::testing
