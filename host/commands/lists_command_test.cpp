/*
 * Runs the subcommand in-process against a temporary directory and checks its exit status, its
 * messages and the files it leaves. The runs share that directory, so the archive added halfway is
 * seen by the second listing, and the index that run fills is then opened directly.
 */
#include "host/commands/lists_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/ledger/sqlite.h"
#include "host/testing/archives.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// The subcommand reads the configuration's [lists]; without one it has nothing to do.
TEST(ListsCommand, ReadsTheConfigurationsListsAndNeedsOne) {
    TempDir temp;
    fs::create_directories(temp.path() / "docs");
    std::ofstream(temp.path() / "docs" / "rules.txt") << "rules";
    // Overwrites the one configuration file for each run and hands over the arguments from "lists"
    // on, as RunListsCommand expects. Relative names in the text, such as docs and all.txt, are
    // looked for beside that file.
    auto run = [&](const std::string& text, std::string& err) {
        fs::path config = temp.path() / "doorhost.toml";
        std::ofstream(config) << text;
        std::string path = config.string();
        const char* argv[] = {"lists", "--config", path.c_str()};
        std::ostringstream out, errors;
        int status = RunListsCommand(3, argv, out, errors);
        err = errors.str();
        return status;
    };
    std::string err;
    EXPECT_EQ(run("[[areas]]\nname = \"DOCS\"\ndir = \"docs\"\n[lists]\nallfiles = \"all.txt\"\n"
                  "bbs_name = \"Cron BBS\"\nnew_days = 7\n",
                  err),
              0)
        << err;
    // 23 is the whole first line: 21 characters of title, then CR and LF.
    EXPECT_EQ(ReadFile(temp.path() / "all.txt").substr(0, 23), "All files on Cron BBS\r\n");

    // With an area index, what an archive says of itself is kept there for the sessions.
    fs::create_directories(temp.path() / "system");
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "docs" / "NEWDOOR.ZIP",
                            {{"FILE_ID.DIZ", "A new door"}}));
    EXPECT_EQ(run("system_dir = \"system\"\n[[areas]]\nname = \"DOCS\"\ndir = \"docs\"\n"
                  "[lists]\nallfiles = \"all.txt\"\n",
                  err),
              0)
        << err;
    EXPECT_NE(ReadFile(temp.path() / "all.txt").find("A new door"), std::string::npos);
    // Reads the database itself, as the list alone would not show that the description was stored.
    Database index(temp.path() / "system" / "filereq-index.db");
    Statement kept(index, "SELECT description FROM archives");
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.text(0), "A new door");

    EXPECT_EQ(run("[[areas]]\nname = \"DOCS\"\ndir = \"docs\"\n", err), 2);
    EXPECT_EQ(err, "doorhost lists: " + (temp.path() / "doorhost.toml").string() +
                       ": nothing to write: set [lists] allfiles or newfiles\n");
    EXPECT_EQ(run("[lists]\nnew_days = 0\n", err), 2);
    EXPECT_EQ(err, "doorhost lists: " + (temp.path() / "doorhost.toml").string() +
                       ":2: key \"lists.new_days\": 0 is out of range 1..3650\n");
}

}  // namespace
}  // namespace doorhost::testing
