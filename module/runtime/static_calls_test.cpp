/*
 * Checks in which order the static-call tables and hook lists run. The Record functions append
 * their letters to one shared string, so a walk leaves its order behind as text, and that string
 * has to be cleared before each walk that is compared. Walks also write to the table they are
 * given, so start-up and exit each get a table of their own.
 */
#include "module/runtime/static_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/case_name.h"

namespace {

std::string ran;

// The letter is a template argument because a table entry holds a bare function pointer and can
// pass nothing to the call.
template <char Name>
void Record() {
    ran += Name;
}

struct WalkCase {
    const char* title;
    std::uint8_t priorities[3];
    std::uint8_t kinds[3];
    const char* startup;  // order of the named calls a, b, c
    const char* exit;
    FILEREQ_PRINTS_AS_TITLE(WalkCase)
};

class StaticCallWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(StaticCallWalk, RunsInPriorityOrderOnceEach) {
    const WalkCase& c = GetParam();
    auto table = [&] {
        return std::array<StaticCall, 3>{{{c.kinds[0], c.priorities[0], Record<'a'>},
                                          {c.kinds[1], c.priorities[1], Record<'b'>},
                                          {c.kinds[2], c.priorities[2], Record<'c'>}}};
    };
    auto startup = table();
    ran.clear();
    RunStartupCalls(startup.data(), startup.data() + 3);
    EXPECT_EQ(ran, c.startup);
    for (const StaticCall& entry : startup) EXPECT_EQ(entry.kind, StaticCallDone);

    // A second walk of the same table runs nothing: every entry was marked.
    ran.clear();
    RunStartupCalls(startup.data(), startup.data() + 3);
    EXPECT_EQ(ran, "");

    auto exit = table();
    ran.clear();
    RunExitCalls(exit.data(), exit.data() + 3);
    EXPECT_EQ(ran, c.exit);
}

// With priorities 255, 0 and 32 the start-up order is b (0), c (32), a (255), and exit gives the
// exact reverse, "acb". Near and far entries are ordered by priority alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaticCallWalk,
    testing::Values(WalkCase{"equal priorities", {32, 32, 32}, {1, 1, 1}, "abc", "cba"},
                    WalkCase{"lowest first at start-up", {255, 0, 32}, {1, 1, 1}, "bca", "acb"},
                    WalkCase{"near and far alike", {5, 5, 9}, {0, 1, 0}, "abc", "cba"},
                    WalkCase{"marked entries skipped", {1, 2, 3}, {1, 0xFF, 1}, "ac", "ca"},
                    WalkCase{"all marked", {1, 2, 3}, {0xFF, 0xFF, 0xFF}, "", ""}),
    testhost::ByTitle());

// An entry is marked before its function runs, so a walk started from inside it does not
// run it again.
StaticCall nested[2];
void WalkAgain() {
    ran += 'x';
    // The inner walk finds the first entry marked and runs only the second. When the outer walk
    // goes on, both are marked, so 'y' is recorded once.
    RunStartupCalls(nested, nested + 2);
}

TEST(StaticCallWalk, MarksBeforeCalling) {
    nested[0] = {StaticCallFar, 1, WalkAgain};
    nested[1] = {StaticCallFar, 2, Record<'y'>};
    ran.clear();
    RunStartupCalls(nested, nested + 2);
    EXPECT_EQ(ran, "xy");
}

TEST(HookLists, RunInTheirDirectionsSkippingNull) {
    ModuleVoidEntry hooks[] = {Record<'a'>, nullptr, Record<'b'>, Record<'c'>};
    ran.clear();
    RunStartupHooks(hooks, hooks + 4);
    EXPECT_EQ(ran, "cba");
    ran.clear();
    RunExitHooks(hooks, hooks + 4);
    EXPECT_EQ(ran, "abc");
    ran.clear();
    // Equal bounds make an empty list, and so does the pair of nulls that a module without hooks
    // supplies.
    RunStartupHooks(hooks, hooks);
    RunExitHooks(nullptr, nullptr);
    EXPECT_EQ(ran, "");
}

}  // namespace
