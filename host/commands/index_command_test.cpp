#include "host/commands/index_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/ledger/sqlite.h"
#include "host/testing/archives.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Each area a line; one that cannot be read is a line on standard error and status 1, and a
// configuration that keeps no index has nothing to do.
TEST(IndexCommand, IndexesEachAreaAndSaysWhatItDid) {
    TempDir temp;
    fs::create_directories(temp.path() / "system");
    fs::create_directories(temp.path() / "docs");
    std::ofstream(temp.path() / "docs" / "a.txt") << "a";
    std::ofstream(temp.path() / "docs" / "b.txt") << "b";
    std::ofstream(temp.path() / "docs" / "FILES.BBS") << "A.TXT first\r\n";
    // Described by its own FILE_ID.DIZ, read here rather than on a caller's time.
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "docs" / "NEWDOOR.ZIP",
                            {{"FILE_ID.DIZ", "A new door"}}));
    auto run = [&](const std::string& text, std::string& out, std::string& err) {
        fs::path config = temp.path() / "doorhost.toml";
        std::ofstream(config) << "system_dir = \"system\"\n" << text;
        std::string path = config.string();
        const char* argv[] = {"index", "--config", path.c_str()};
        std::ostringstream output, errors;
        int status = RunIndexCommand(3, argv, output, errors);
        out = output.str();
        err = errors.str();
        return status;
    };
    const std::string areas =
        "[[areas]]\nname = \"DOCS\"\ndir = \"docs\"\n[[areas]]\nname = \"GONE\"\ndir = \"gone\"\n";
    std::string out, err;
    EXPECT_EQ(run(areas, out, err), 1);
    EXPECT_EQ(out,
              "DOCS: 3 names; 3 added, 0 removed, 1 descriptions written; changed in the last "
              "seconds, so read again when next used; 1 archive describes itself\n");
    EXPECT_EQ(err, "doorhost index: area GONE: " + (temp.path() / "gone").string() +
                       ": No such file or directory\n");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "system" / "filereq-index.db"));
    EXPECT_EQ(run("index = false\n" + areas, out, err), 2);
    EXPECT_EQ(err, "doorhost index: " + (temp.path() / "doorhost.toml").string() +
                       " keeps no index (index = false, or no system_dir)\n");
    // Every problem of the file, each on a line of its own.
    EXPECT_EQ(run("colour = 1\nshade = 2\n" + areas, out, err), 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.rfind("doorhost index: ", 0), 0u) << err;
    EXPECT_NE(err.find("\ndoorhost index: "), std::string::npos) << err;
}

// A run that finds the area as it was at the last one reads and writes nothing, so it goes on
// while another node holds the index's lock. Once the directory changed, each archive not held
// at its file's size and time is read, the new one and one rewritten in place, and no other.
// Past a page of names, each is looked at.
TEST(IndexCommand, AnUpToDateRunReadsOnlyTheArchivesThatChanged) {
    TempDir temp;
    fs::create_directories(temp.path() / "system");
    fs::create_directories(temp.path() / "big");
    fs::create_directories(temp.path() / "made");
    for (int i = 0; i < 1500; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.zip", i);
        std::ofstream(temp.path() / "big" / name).flush();
    }
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "made" / "one.zip",
                            {{"FILE_ID.DIZ", "A new door"}}));
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "made" / "two.zip",
                            {{"FILE_ID.DIZ", "Another door, and longer"}}));
    // In place, as `cp` over a file does: the directory does not change.
    auto put = [&](const char* made, const char* name) {
        std::ofstream(temp.path() / "big" / name, std::ios::binary)
            << ReadFile(temp.path() / "made" / made);
    };
    put("one.zip", "NEWDOOR.ZIP");
    fs::path config = temp.path() / "doorhost.toml";
    std::ofstream(config) << "system_dir = \"system\"\n[[areas]]\nname = \"BIG\"\ndir = \"big\"\n";
    auto run = [&] {
        std::string path = config.string();
        const char* argv[] = {"index", "--config", path.c_str()};
        std::ostringstream output, errors;
        EXPECT_EQ(RunIndexCommand(3, argv, output, errors), 0) << errors.str();
        return output.str();
    };
    EXPECT_EQ(run(),
              "BIG: 1501 names; 1501 added, 0 removed, 0 descriptions written; changed in the last "
              "seconds, so read again when next used; 1 archive describes itself\n");
    Database index(temp.path() / "system" / "filereq-index.db");
    Statement held(index, "SELECT count(*) FROM archives");
    ASSERT_TRUE(held.step());
    EXPECT_EQ(held.integer(0), 1501);
    held.reset();
    index.execute("UPDATE areas SET settled = 1");  // as it would be two seconds on
    EXPECT_EQ(run(), "BIG: up to date; 1 archive describes itself\n");

    index.execute("BEGIN IMMEDIATE");
    EXPECT_EQ(run(), "BIG: up to date; 1 archive describes itself\n");
    index.execute("ROLLBACK");

    put("two.zip", "NEWDOOR.ZIP");
    put("one.zip", "f0007.zip");
    fs::rename(temp.path() / "made" / "one.zip", temp.path() / "big" / "ADDED.ZIP");
    // The held description of one unchanged file: a pass that read it again would mend it.
    index.execute("UPDATE archives SET description = 'kept' WHERE path LIKE '%/f0001.zip'");
    EXPECT_EQ(run(),
              "BIG: 1502 names; 1 added, 0 removed, 0 descriptions written; changed in the last "
              "seconds, so read again when next used; 4 archives describe themselves\n");
    Statement said(index, "SELECT description FROM archives WHERE path LIKE ?1");
    for (auto [name, description] : {std::pair{"/NEWDOOR.ZIP", "Another door, and longer"},
                                     {"/f0007.zip", "A new door"},
                                     {"/ADDED.ZIP", "A new door"},
                                     {"/f0001.zip", "kept"}}) {
        said.reset();
        said.bind(1, std::string("%") + name);
        ASSERT_TRUE(said.step()) << name;
        EXPECT_EQ(said.text(0), description) << name;
    }
}

}  // namespace
}  // namespace doorhost::testing
