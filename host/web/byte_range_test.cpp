/*
 * Checks ParseRange() against a table of headers, all for a file of 1000 bytes, so the last valid
 * position is 999.
 */
#include "host/web/byte_range.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(ByteRange, OneRangeOfBytesOrTheWholeFile) {
    using K = RangeAsked::Kind;
    // For kinds other than Part the two numbers are placeholders and are not compared. A new row
    // with an open or oversized end must reckon its length from 1000: a start of 100 leaves 900.
    struct Case {
        const char* header;
        K kind;
        std::uint64_t first, length;
    } cases[] = {
        {"", K::Whole, 0, 0},
        {"bytes=0-99", K::Part, 0, 100},
        {"bytes=100-", K::Part, 100, 900},
        {"bytes=100-5000", K::Part, 100, 900},  // past the end: up to it
        {"bytes=-300", K::Part, 700, 300},
        {"bytes=-5000", K::Part, 0, 1000},
        {" bytes = 5 - 9 ", K::Whole, 0, 0},  // no blanks inside the unit
        {"bytes=5 - 9", K::Part, 5, 5},
        {"bytes=999-", K::Part, 999, 1},
        {"bytes=1000-", K::Unsatisfiable, 0, 0},
        {"bytes=-0", K::Unsatisfiable, 0, 0},
        {"bytes=9-5", K::Whole, 0, 0},
        {"bytes=0-1,5-9", K::Whole, 0, 0},  // several: the whole file
        {"items=0-9", K::Whole, 0, 0},
        {"bytes=x-9", K::Whole, 0, 0},
        {"bytes=99999999999999999999999-", K::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the header in a failure, which would otherwise not show which row it came from.
        SCOPED_TRACE(c.header);
        RangeAsked asked = ParseRange(c.header, 1000);
        EXPECT_EQ(asked.kind, c.kind);
        if (c.kind == K::Part) {
            EXPECT_EQ(asked.range.first, c.first);
            EXPECT_EQ(asked.range.length, c.length);
        }
    }
}

}  // namespace
}  // namespace doorhost
