#include "host/request/counted_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace doorhost::testing {
namespace {

// Decided again with the counts as they are once they changed; closed with daily limits when
// the ledger fails or its counts never settle; open without daily limits all the same.
TEST(CountedDecision, DecidesAgainUntilRecordedAndFailsClosed) {
    struct Case {
        const char* what;
        bool daily;
        std::vector<std::optional<CountedRecord>> records;  // the ledger's answers in turn
        bool recorded;
        bool closed;
        std::size_t decisions;
    };
    const DailyUse changed{3, 300, 0};
    const Case cases[] = {
        {"recorded at once", true, {CountedRecord{true, {}}}, true, false, 1},
        {"the counts changed once",
         true,
         {CountedRecord{false, changed}, CountedRecord{true, changed}},
         true,
         false,
         2},
        {"the ledger fails", true, {std::nullopt}, false, true, 1},
        {"the ledger fails, no daily limits", false, {std::nullopt}, false, false, 1},
        {"the counts never settle", true,
         std::vector<std::optional<CountedRecord>>(100, CountedRecord{false, changed}), false, true,
         CountedDecision::Attempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountedDecision decision(c.daily);
        std::vector<std::optional<DailyUse>> decidedWith;
        std::size_t turn = 0;
        bool recorded = decision.run(
            DailyUse{}, [&](const std::optional<DailyUse>& today) { decidedWith.push_back(today); },
            [&](const std::optional<DailyUse>&) { return c.records.at(turn++); });
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(decision.closed(), c.closed);
        ASSERT_EQ(decidedWith.size(), c.decisions);
        if (c.decisions > 1) {
            EXPECT_EQ(decidedWith[1], changed);
        }
    }
}

}  // namespace
}  // namespace doorhost::testing
