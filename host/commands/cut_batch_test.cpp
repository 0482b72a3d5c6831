// A batch cut by a dropped line: a real lrzsz caller's line closes in the middle of it, and at
// his next call the rest goes from where it stopped.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/ledger/sqlite.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

const fs::path Demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";

// The caller is told of the cut at his next call, and D with no new request sends the rest:
// the file his program holds part of resumes where it stopped, and the ledger counts what went
// over the line each time.
TEST(CutBatch, TheRestGoesAtTheNextCallFromWhereItStopped) {
    if (!Installed("sz") || !Installed("rz"))
        GTEST_SKIP() << "lrzsz is not installed";
    TempDir temp;
    fs::path area = temp.path() / "big";
    fs::create_directories(area);
    const std::string first = Binary(300000, 5), second = Binary(2000000, 6);
    std::ofstream(area / "FIRST.BIN", std::ios::binary) << first;
    std::ofstream(area / "SECOND.BIN", std::ios::binary) << second;
    fs::path ledger = temp.path() / "ledger.db", config = temp.path() / "cut.toml";
    std::ofstream(config) << "ledger = \"" << ledger.string() << "\"\n[drives]\nC = \""
                          << Demo.string() << "\"\n[[areas]]\nname = \"BIG\"\ndir = \""
                          << area.string() << "\"\n";
    fs::path dir = temp.path() / "call";
    fs::path caller = dir / "caller";
    {
        DoorhostCall door(dir, config);
        door.start({});
        std::ofstream(caller / "myreq.txt") << "[BIG]\r\nFIRST.BIN\r\nSECOND.BIN\r\n";
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("U");
        ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
        door.runCaller({"sz", "-q", "--", "myreq.txt"});
        ASSERT_TRUE(door.waitFor("Received "));
        door.key("\r");
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("D");
        ASSERT_TRUE(door.waitFor("[Y/n] "));
        door.key("Y");
        ASSERT_TRUE(door.waitFor("ZMODEM download: 2 files"));
        // Half of the batch's bytes, in the middle of its second file.
        door.cutAfter = (first.size() + second.size()) / 2;
        door.runCaller({"rz", "-q"});
        door.end();
    }
    ASSERT_EQ(ReadFile(caller / "FIRST.BIN"), first);
    std::uint64_t held = fs::file_size(caller / "SECOND.BIN");
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, second.size());
    {
        DoorhostCall door(dir, config);
        door.start({});
        ASSERT_TRUE(
            door.waitFor("Your last batch was cut: 1 file (2,000,000 bytes) did not "
                         "reach you. D sends the rest."));
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("D");
        ASSERT_TRUE(door.waitFor("The rest of your last batch:"));
        ASSERT_TRUE(door.waitFor("[Y/n] "));
        door.key("Y");
        ASSERT_TRUE(door.waitFor("ZMODEM download: 1 file, 2,000,000 bytes."));
        door.runCaller({"rz", "-q", "-r"}, "1 file, ");
        ASSERT_TRUE(door.waitFor("1 file, "));
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("q");
        EXPECT_EQ(door.end(), 0);
    }
    EXPECT_TRUE(ReadFile(caller / "SECOND.BIN") == second) << "the resumed file differs";

    Database db(ledger);
    Statement rows(db,
                   "SELECT name, outcome, bytes FROM files WHERE direction = 'down' ORDER BY id");
    std::vector<std::tuple<std::string, std::string, std::int64_t>> went;
    while (rows.step()) went.emplace_back(rows.text(0), rows.text(1), rows.integer(2));
    ASSERT_EQ(went.size(), 3u);
    EXPECT_EQ(went[0], std::make_tuple(std::string("FIRST.BIN"), std::string("sent"),
                                       static_cast<std::int64_t>(first.size())));
    EXPECT_EQ(std::get<1>(went[1]), "failed");
    EXPECT_GE(std::get<2>(went[1]), static_cast<std::int64_t>(held));
    EXPECT_LT(std::get<2>(went[1]), static_cast<std::int64_t>(second.size()));
    EXPECT_EQ(std::get<1>(went[2]), "sent");
    // rz takes up again at a block it trusts, at or before what it held.
    auto rest = static_cast<std::int64_t>(second.size() - held);
    EXPECT_GE(std::get<2>(went[2]), rest);
    EXPECT_LE(std::get<2>(went[2]), rest + 64 * 1024);
    Statement kept(db, "SELECT count(*) FROM unsent");
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.integer(0), 0);
}

}  // namespace
}  // namespace doorhost::testing
