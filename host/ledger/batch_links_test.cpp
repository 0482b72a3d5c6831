// Batch links on a real ledger file: what a token finds, how its uses go, and how its files
// count against the caller's day.
#include "host/ledger/batch_links.h"

#include <gtest/gtest.h>

#include "host/ledger/sqlite_ledger.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

constexpr std::time_t Noon = 1700049600;  // a weekday's noon, UTC

class BatchLinksTest : public ::testing::Test {
  protected:
    BatchLinksTest()
        : ledger(temp.path() / "filereq.db", {},
                 {std::chrono::seconds(5), [this] { return clock; }}) {
        ledger.startSession("Jane Doe", 1);
        db = OpenLedgerDatabase(temp.path() / "filereq.db", std::chrono::seconds(5));
    }
    std::string grant(int uses = 2, std::chrono::seconds valid = std::chrono::hours(24)) {
        std::optional<std::string> token =
            ledger.linked({{"DOCS", "RULES.TXT", "/srv/docs/rules.txt", 100},
                           {"GAMES", "DOOM.ZIP", "/srv/games/doom.zip", 900}},
                          {valid, uses});
        EXPECT_TRUE(token);
        return token.value_or("");
    }
    TempDir temp;
    std::time_t clock = Noon;
    SqliteLedger ledger;
    std::unique_ptr<Database> db;
};

TEST_F(BatchLinksTest, ATokenFindsItsFilesAndItsUsesRunOut) {
    std::string token = grant();
    EXPECT_EQ(token.size(), LinkTokenLength);
    EXPECT_TRUE(WellFormedLinkToken(token));
    std::optional<BatchLink> link = FindLink(*db, token, Noon + 60);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->caller, "Jane Doe");
    ASSERT_EQ(link->files.size(), 2u);
    EXPECT_EQ(link->files[1].path, "/srv/games/doom.zip");
    EXPECT_EQ(link->bytes(), 1000u);
    EXPECT_TRUE(ClaimLinkUse(*db, link->id, Noon + 60));
    EXPECT_TRUE(ClaimLinkUse(*db, link->id, Noon + 61));
    EXPECT_FALSE(ClaimLinkUse(*db, link->id, Noon + 62)) << "two uses, not three";
    AddLinkBytes(*db, link->id, 1000);
    link = FindLink(*db, token, Noon + 63);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->used, 2);
    EXPECT_EQ(link->bytesServed, 1000u);
    // The ledger keeps no token, only its hash.
    Statement kept(*db, "SELECT token_hash FROM links");
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.text(0).find(token), std::string::npos);
}

TEST_F(BatchLinksTest, OnlyTheTokenItselfUnexpiredFindsTheLink) {
    std::string token = grant();
    std::string other = token;
    other[5] = other[5] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string token;
        std::time_t at;
    } cases[] = {
        {"guessed", other, Noon},
        {"short", token.substr(0, 15), Noon},
        {"long", token + "A", Noon},
        {"not base64url", token.substr(0, 15) + "/", Noon},
        {"expired", token, Noon + 24 * 3600},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(FindLink(*db, c.token, c.at)) << c.what;
    }
    std::optional<BatchLink> link = FindLink(*db, token, Noon + 24 * 3600 - 1);
    ASSERT_TRUE(link);
    EXPECT_FALSE(ClaimLinkUse(*db, link->id, Noon + 24 * 3600)) << "expired";
}

TEST_F(BatchLinksTest, ALinksFilesCountOnceAgainstTheCallersDay) {
    grant();
    // Offered and still usable: counted, as a transfer under way is.
    EXPECT_EQ(ledger.usedToday()->files, 2u);
    EXPECT_EQ(ledger.usedToday()->bytes, 1000u);
    // The same batch sent by his line too: still once.
    auto ids = ledger.downloading({{"DOCS", "RULES.TXT", 100}, {"GAMES", "DOOM.ZIP", 900}});
    ledger.downloaded((*ids)[0], true, 100, "");
    ledger.downloaded((*ids)[1], true, 900, "");
    EXPECT_EQ(ledger.usedToday()->files, 2u);
    EXPECT_EQ(ledger.usedToday()->bytes, 1000u);
}

TEST_F(BatchLinksTest, AnUnusedLinkStopsCountingWhenItExpires) {
    grant(2, std::chrono::hours(1));
    std::string used = grant(2, std::chrono::hours(1));
    ASSERT_TRUE(ClaimLinkUse(*db, FindLink(*db, used, Noon)->id, Noon));
    EXPECT_EQ(ledger.usedToday()->files, 4u);
    clock = Noon + 2 * 3600;
    EXPECT_EQ(ledger.usedToday()->files, 2u) << "the used one alone";
}

}  // namespace
}  // namespace doorhost::testing
