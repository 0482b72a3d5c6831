#include "host/ledger/ledger.h"

#include <gtest/gtest.h>

namespace doorhost::testing {
namespace {

// The batch plan's wording of a result, as the report counts it.
TEST(LedgerTest, TheKindOfEachResultThePlanWrites) {
    const std::pair<const char*, RequestKind> cases[] = {
        {"area DOCS: Guides", RequestKind::Area},
        {"unknown area: the lines under it are not looked up", RequestKind::Area},
        {"found, 123 bytes", RequestKind::Found},
        {"found, 1 byte (password ignored)", RequestKind::Found},
        {"2 files, 130 bytes; 1 file over the limit of 20 files", RequestKind::Found},
        {"already requested", RequestKind::Found},
        {"not found", RequestKind::NotFound},
        {"not found (words after the name ignored)", RequestKind::NotFound},
        {"not looked up: unknown area [GAMES]", RequestKind::NotFound},
        {"refused: not a plain file name", RequestKind::Refused},
        {"refused: a link out of its area", RequestKind::Refused},
        {"over the limit of 20 files", RequestKind::OverLimit},
        {"3 files over the limit of 50,000,000 bytes", RequestKind::OverLimit},
        {"over your daily limit (10 files today)", RequestKind::OverLimit},
        {"2 files over your daily limit (1,000 bytes today)", RequestKind::OverLimit},
        {"over the time left (3 min at 2400 bps)", RequestKind::OverLimit},
        {"not looked up, nor the 4 lines after it: over the limit of 500 request lines",
         RequestKind::OverLimit},
    };
    for (const auto& [result, kind] : cases)
        EXPECT_EQ(RequestKindName(KindOfResult(result)), RequestKindName(kind)) << result;
}

}  // namespace
}  // namespace doorhost::testing
