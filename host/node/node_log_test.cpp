#include "host/node/node_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/testing/files.h"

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
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20),
              "node 3 info: line \"\\x1B[2J\\x01\\x09tab\\x0D\\x0Anext\\x7F\\xE9\\xC2\\x9B\"\n");
}

}  // namespace
}  // namespace doorhost::testing
