#include "tests/test_host.h"

#include <gtest/gtest.h>

#include "module/runtime/host_services.h"

namespace {

using testhost::TestHost;

TEST(TestHost, CountsBlocksAndFailsTheNthAllocation) {
    TestHost host;
    void* a = HostMalloc(10);
    host.failAllocation(2);
    void* b = HostMalloc(20);
    EXPECT_EQ(HostMalloc(30), nullptr);
    EXPECT_EQ(host.blocks(), 2u);
    EXPECT_EQ(host.bytes(), 30u);
    b = HostRealloc(b, 40);
    EXPECT_EQ(host.bytes(), 50u);
    HostFree(a);
    HostFree(b);
    EXPECT_EQ(host.blocks(), 0u);
    EXPECT_EQ(host.peakBytes, 50u);
}

TEST(TestHost, KeysArriveOnTheClock) {
    TestHost host;
    host.type("a", true, 2);
    EXPECT_EQ(HostPollKey(), 0);
    platform::SleepNanos(3 * TestHost::NanosPerTick);
    EXPECT_EQ(HostPollKey(), 'a');
    EXPECT_EQ(HostKeyTest(), 1);
    HostKeyTaken();
    EXPECT_EQ(HostPollKey(), 0);
    EXPECT_GE(platform::BiosTickCount(), 3u);
    EXPECT_EQ(HostTime(nullptr), TestHost::StartSeconds);
}

TEST(TestHost, WaitKeysSkipsKeysOutsideTheSetAndAnswersTheSetsCharacter) {
    TestHost host;
    host.type("xq");
    EXPECT_EQ(HostWaitKeys("\x1bQ"), 'Q');
    EXPECT_EQ(host.keysLeft(), 0u);
}

TEST(TestHost, ARestartedHostStartsASessionAfresh) {
    TestHost host;
    host.setSystemPath("/bbs/system/");
    host.type("ab", false, 5);
    platform::SleepNanos(7 * TestHost::NanosPerTick);
    EXPECT_EQ(HostPollKey(), 'a');
    HostPrintf("menu");
    HostVariables.NodeNumber = 9;  // what a door might change
    host.failAllAllocations = true;
    host.failAllocation(1);

    host.restart();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.output, "");
    EXPECT_EQ(host.keysLeft(), 0u);
    EXPECT_EQ(HostTime(nullptr), TestHost::StartSeconds);
    EXPECT_EQ(platform::BiosTickCount(), 0u);
    EXPECT_EQ(HostVariables.NodeNumber, 1);
    EXPECT_STREQ(HostVariables.SystemPath, "/bbs/system/");
    void* block = HostMalloc(8);
    EXPECT_NE(block, nullptr);
    HostFree(block);
}

TEST(TestHost, FormattedTextStaysValidOverSeveralCalls) {
    TestHost host;
    const char* first = HostFormat("%03d", 7);
    const char* second = HostFormat("/F=@%s", "list");
    EXPECT_STREQ(first, "007");
    EXPECT_STREQ(second, "/F=@list");
}

TEST(TestHost, OutputReachesTheScreenAsAPlainCallerSeesIt) {
    TestHost host;
    HostPrintf("%c\xDA\xC4\xBF\nab", 5);
    EXPECT_EQ(host.output, "\x05\xDA\xC4\xBF\nab");
    EXPECT_EQ(host.screenText(), "┌─┐\nab\n");
    EXPECT_EQ(host.screen.cursorRow(), 1);
    EXPECT_EQ(host.screen.cursorColumn(), 2);
}

}  // namespace
