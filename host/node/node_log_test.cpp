#include "host/node/node_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

// A caller's request line with his escape sequences and line ends goes in as plain text.
TEST(NodeLog, ControlCharactersGoInEscaped) {
    TempDir temp;
    {
        NodeLog log(3, LogLevel::Info, temp.path() / "node.log");
        log.info("line \"\x1b[2J\x01\ttab\r\nnext\x7f\xE9\xC2\x9B\"");
    }
    std::string line = ReadFile(temp.path() / "node.log");
    ASSERT_GT(line.size(), 26u);
    EXPECT_EQ(line.substr(26),
              "node 3 info: line \"\\x1B[2J\\x01\\x09tab\\x0D\\x0Anext\\x7F\\xE9\\xC2\\x9B\"\n");
}

// ISO 8601 in local time with the zone's offset, so lines of nodes in different zones, or
// either side of a change of summer time, sort and compare.
TEST(NodeLog, TimestampsCarryTheirZone) {
    const char* before = std::getenv("TZ");
    std::string saved = before != nullptr ? before : "";
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "2023-11-14T22:13:20+00:00"},
        {"EST5", "2023-11-14T17:13:20-05:00"},
        {"IST-5:30", "2023-11-15T03:43:20+05:30"},
    };
    for (auto [zone, stamp] : cases) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(LogTimestamp(1700000000), stamp) << zone;
    }
    if (before != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace doorhost::testing
