// The menu functions with the ledger on a real SQLite file that another process locks or that
// is spoiled.
#include <gtest/gtest.h>

#include <fstream>

#include "host/ledger/sqlite_ledger.h"
#include "host/request/menu_functions.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/transfers/local_transfer.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

class SqliteLedgerTest : public ::testing::Test {
  protected:
    SqliteLedger open(SqliteLedger::Options options = {}) {
        return SqliteLedger(
            file, [this](const std::string& line) { warnings.push_back(line); },
            std::move(options));
    }
    TempDir temp;
    fs::path file = temp.path() / "state" / "filereq.db";
    std::vector<std::string> warnings;
};

// A batch with the ledger locked or spoiled: it goes without daily limits; with them, nothing
// goes, and the caller is told in one line.
TEST_F(SqliteLedgerTest, ABrokenLedgerClosesDownloadsOnlyWhenDailyLimitsAreSet) {
    fs::create_directories(temp.path() / "docs");
    fs::create_directories(temp.path() / "sys");
    std::ofstream(temp.path() / "docs" / "rules.txt") << "rules";
    std::ofstream(temp.path() / "sys" / "list") << "RULES.TXT\r\n";
    ASSERT_TRUE(open().usable());
    for (bool locked : {true, false}) {
        for (bool quotas : {false, true}) {
            SCOPED_TRACE(std::string(locked ? "locked" : "corrupted") +
                         (quotas ? ", with quotas" : ", without"));
            std::unique_ptr<Database> holder;
            if (locked) {
                holder = std::make_unique<Database>(file);
                holder->execute("BEGIN EXCLUSIVE");
                holder->execute("DELETE FROM files");
            } else {
                std::ofstream(file) << std::string(4096, 'x');
            }
            warnings.clear();
            SqliteLedger ledger = open({std::chrono::milliseconds(20), {}});
            // Opened before the lock: the batch is the first to find it.
            Limits limits;
            limits.dailyFiles = quotas ? 10 : 0;
            FileAreas areas({{"DOCS", temp.path() / "docs", ""}});
            DosPathResolver paths({{'C', temp.path()}}, temp.path() / "sys");
            fs::path downloads =
                temp.path() / (std::string("dl") + (locked ? "1" : "2") + (quotas ? "q" : ""));
            LocalTransfer transfer(downloads);
            FakeChannel channel;
            channel.keys = "Y";
            MenuContext context{paths, areas, limits, temp.path() / "sys", transfer};
            context.ledger = &ledger;
            MenuFunctions menu(context, channel, {});
            menu.run(32, "/F=@" + (temp.path() / "sys" / "list").string());
            EXPECT_EQ(warnings.size(), 1u);
            EXPECT_EQ(fs::exists(downloads / "rules.txt"), !quotas);
            bool closed =
                channel.shown.find("\nDownloads are closed for now; please try later.\n") !=
                std::string::npos;
            EXPECT_EQ(closed, quotas);
            if (holder)
                holder->execute("ROLLBACK");
            holder.reset();
            if (!locked) {
                fs::remove(file);
                ASSERT_TRUE(open().usable());
            }
        }
    }
}

}  // namespace
}  // namespace doorhost::testing
