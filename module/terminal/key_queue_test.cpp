/*
 * Fills, empties and starves a KeyQueue on a simulated host heap, where a chosen allocation can be
 * made to fail. The fixture then checks that no heap block is left over.
 */
#include "module/terminal/key_queue.h"

#include <gtest/gtest.h>

#include "tests/test_host.h"

namespace {

class KeyQueueTest : public ::testing::Test {
  protected:
    ~KeyQueueTest() override { EXPECT_EQ(host.blocks(), 0u); }
    testhost::TestHost host;
};

TEST_F(KeyQueueTest, TakesUpToItsCapacityInOrder) {
    KeyQueue queue(64);
    EXPECT_EQ(queue.get(), NoKey);
    EXPECT_EQ(queue.peek(), NoKey);
    // i * 0x101 sets both bytes, 0x0101 to 0x4040, so a lost half of the key would show.
    for (int i = 1; i <= 64; ++i) ASSERT_EQ(queue.put(static_cast<KeyCode>(i * 0x101)), 1) << i;
    EXPECT_EQ(queue.put('x'), 0) << "the 65th key";
    EXPECT_EQ(queue.count, 64);
    EXPECT_EQ(queue.peek(), 0x101);
    for (int i = 1; i <= 64; ++i) ASSERT_EQ(queue.get(), i * 0x101) << i;
    EXPECT_EQ(queue.get(), NoKey);
    EXPECT_EQ(queue.count, 0);
    // get refills the last slot with NoKey at each shift, so 64 gets leave no old key behind.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(queue.keys[i], NoKey) << "slot " << i;
}

TEST_F(KeyQueueTest, RefusesTheKeyZero) {
    KeyQueue queue(4);
    EXPECT_EQ(queue.put(0), 0);
    EXPECT_EQ(queue.count, 0);
    EXPECT_EQ(queue.put(NoKey - 1), 1);
    queue.clear();
    EXPECT_EQ(queue.count, 0);
    EXPECT_EQ(queue.peek(), NoKey);
}

TEST_F(KeyQueueTest, PutStringStoresAllOrNothing) {
    KeyQueue queue(4);
    EXPECT_EQ(queue.putString(""), 1);
    EXPECT_EQ(queue.put('a'), 1);
    EXPECT_EQ(queue.putString("bcde"), 0) << "one more than the free room";
    EXPECT_EQ(queue.count, 1);
    // One stored key and three new ones just fill the 4 slots. The literal is split because c and
    // d would be read as part of the hex escape.
    EXPECT_EQ(queue.putString("\xE9"
                              "cd"),
              1);
    EXPECT_EQ(queue.count, 4);
    EXPECT_EQ(queue.get(), 'a');
    EXPECT_EQ(queue.get(), 0xE9) << "a character is its byte value";
    EXPECT_EQ(queue.get(), 'c');
    EXPECT_EQ(queue.get(), 'd');
}

TEST_F(KeyQueueTest, WithoutItsArrayRefusesEveryKey) {
    host.failAllocation(2);  // the object, then its array
    KeyQueue* queue = new KeyQueue(64);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->keys, nullptr);
    EXPECT_EQ(queue->put('a'), 0);
    EXPECT_EQ(queue->putString("a"), 0);
    // 0 + 0 does not exceed the capacity of 0, so an empty text succeeds even here.
    EXPECT_EQ(queue->putString(""), 1);
    EXPECT_EQ(queue->get(), NoKey);
    EXPECT_EQ(queue->peek(), NoKey);
    queue->clear();
    delete queue;
}

TEST_F(KeyQueueTest, NoObjectWhenTheHeapIsFull) {
    host.failAllocation(1);
    EXPECT_EQ(new KeyQueue(64), nullptr);
}

}  // namespace
