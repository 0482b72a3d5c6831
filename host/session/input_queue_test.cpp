#include "host/session/input_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace doorhost {
namespace {

std::string Drain(InputQueue& q) {
    std::string keys;
    for (; !q.empty(); q.pop()) keys += static_cast<char>(q.front().character);
    return keys;
}

TEST(InputQueueTest, AFloodKeepsTheNewestKeysUpToTheCapacity) {
    struct Case {
        std::string queued, pushed;
        std::size_t dropped;
        std::string kept;
    };
    const Case cases[] = {
        {"", "abc", 0, "abc"},        // room for all
        {"ab", "cd", 0, "abcd"},      // exactly full
        {"abc", "de", 1, "bcde"},     // the oldest queued key goes
        {"ab", "cdefgh", 4, "efgh"},  // a push larger than the queue keeps its own tail
        {"", "TTTTTTQ", 3, "TTTQ"},   // the caller's last key survives his flood
    };
    for (const Case& c : cases) {
        InputQueue q(4);
        q.push(c.queued, true);
        EXPECT_EQ(q.push(c.pushed, true), c.dropped) << c.queued << "+" << c.pushed;
        EXPECT_EQ(Drain(q), c.kept) << c.queued << "+" << c.pushed;
    }
}

}  // namespace
}  // namespace doorhost
