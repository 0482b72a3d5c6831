/*
 * Counts blocks on the test host's heap to check that the two static objects are built once,
 * released once and survive a failed allocation. Two tests go through the start-up and exit
 * tables, the last calls the start and stop functions directly.
 */
#include "module/terminal/static_objects.h"

#include <gtest/gtest.h>

#include "module/runtime/entries.h"
#include "module/runtime/static_calls.h"
#include "module/terminal/ansi.h"
#include "module/terminal/key_input.h"
#include "tests/door_session.h"
#include "tests/test_host.h"

namespace {

using testhost::RearmTables;

TEST(StaticObjectsTest, ModuleInitBuildsKeyInputAndAnsiAndModuleExitReleasesThem) {
    testhost::TestHost host;
    // The walks run an entry once, so the tables must be rearmed before another ModuleInit in the
    // same process.
    RearmTables();
    ModuleInit();
    // keyInput: two queues and their arrays of 64 keys; ansi: its buffer.
    EXPECT_EQ(host.blocks(), 5u);
    EXPECT_EQ(host.bytes(), 2 * sizeof(KeyQueue) + 2 * 64 * 2 + 1);
    ASSERT_NE(keyInput.directQueue, nullptr);
    ASSERT_NE(keyInput.decodedQueue, nullptr);
    EXPECT_EQ(keyInput.directQueue->capacity, 64);
    EXPECT_EQ(keyInput.decodedQueue->capacity, 64);
    EXPECT_EQ(keyInput.wasDecoded(), 0);
    EXPECT_EQ(ansi.autoFlush, 1);
    // keyInput first: its allocations come before ansi's.
    std::vector<testhost::Call> allocations = host.callsTo(80);
    ASSERT_EQ(allocations.size(), 5u);
    // The last allocation is ansi's single-byte buffer, which proves the order.
    EXPECT_EQ(allocations.back().text, "1");

    // What ansi holds at exit is never sent.
    ansi.setAutoFlush(0);
    ansi.clearScreen();
    host.clearRecord();
    ModuleExit();
    EXPECT_EQ(host.blocks(), 0u);
    EXPECT_EQ(host.output, "");
    EXPECT_EQ(host.callsTo(79).size(), 5u);
}

TEST(StaticObjectsTest, ExitAfterAnInitWithoutMemoryReleasesWhatThereIs) {
    testhost::TestHost host;
    RearmTables();
    host.failAllocation(2);  // the first queue's array
    ModuleInit();
    EXPECT_EQ(host.blocks(), 4u);
    host.type("\r");
    // Even a matching key is not reported when a queue has no array.
    EXPECT_EQ(keyInput.waitForKey("\r"), 0);
    host.keys.clear();
    ModuleExit();
    EXPECT_EQ(host.blocks(), 0u);
}

TEST(StaticObjectsTest, StoppingTwiceFreesOnce) {
    testhost::TestHost host;
    StartKeyInput();
    StartAnsi();
    // The built flag makes this second start a no-op; building again would allocate another buffer
    // and lose the first.
    StartAnsi();
    EXPECT_EQ(host.blocks(), 5u);
    StopAnsi();
    StopKeyInput();
    StopAnsi();
    StopKeyInput();
    EXPECT_EQ(host.blocks(), 0u);
}

}  // namespace
