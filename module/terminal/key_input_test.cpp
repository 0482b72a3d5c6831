/*
 * Types scripted keys into a simulated host with its own clock and checks what KeyInput makes of
 * them. A test queues characters, each marked as needing decoding or not, then calls get, peek,
 * waitChar or waitForKey, which take the keys from the host. The decoder cases also go through the
 * recorded host calls to check their order. The last tests push keys into the shared keyInput
 * instead of a local one.
 */
#include "module/terminal/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/terminal/terminal_fixture.h"
#include "tests/test_host.h"

namespace {

using testhost::TestHost;

struct Got {
    KeyCode key;
    std::uint8_t decoded;
    bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Got& got) {
    return out << std::hex << "0x" << got.key << (got.decoded ? " decoded" : " direct");
}

struct Typed {
    std::string characters;
    bool needsDecoding;
    double delayTicks;
};

class KeyInputTest : public ::testing::Test {
  protected:
    // The test's own KeyInput is gone by now while host still lives, so a block left over is a
    // leak.
    ~KeyInputTest() override { EXPECT_EQ(host.blocks(), 0u); }

    void play(const std::vector<Typed>& script) {
        for (const Typed& t : script) host.type(t.characters, t.needsDecoding, t.delayTicks);
        typed = host.keysLeft();
    }

    // Calls get until the script is played out and `quietTicks` more have passed.
    std::vector<Got> keysOver(KeyInput& input, double quietTicks = 6) {
        std::vector<Got> got;
        // The span runs from the last key's arrival, or from now when none is pending. A cut-off
        // sequence can cost two waits of two ticks each, so the default of six leaves time for its
        // characters to come out.
        std::uint64_t until = host.keys.empty() ? host.nowNanos : host.keys.back().arrivesAtNanos;
        until += static_cast<std::uint64_t>(quietTicks * TestHost::NanosPerTick);
        // A door that keeps finding keys would never let the clock move: stop it.
        while (host.nowNanos < until && got.size() < 100) {
            KeyCode key = input.get();
            if (key != NoKey) {
                got.push_back({key, input.wasDecoded()});
                gotAtNanos.push_back(host.nowNanos);
            }
        }
        return got;
    }

    // After each character from 179 the door asks 187 once and then calls 211, before it polls
    // again: every key is taken exactly once.
    void expectHostProtocol() {
        std::vector<int> keyCalls;
        for (const testhost::Call& call : host.calls)
            if (call.number == 179 || call.number == 187 || call.number == 211)
                keyCalls.push_back(call.number);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < keyCalls.size(); ++i) {
            if (keyCalls[i] == 187) {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(keyCalls[i - 1], 179);
                ASSERT_LT(i + 1, keyCalls.size());
                EXPECT_EQ(keyCalls[i + 1], 211);
            }
            if (keyCalls[i] == 211) {
                EXPECT_EQ(keyCalls[i - 1], 187);
                ++taken;
            }
        }
        // A character polled but never acknowledged makes this too low, one acknowledged twice too
        // high.
        EXPECT_EQ(taken, typed);
    }

    TestHost host;
    std::size_t typed = 0;
    std::vector<std::uint64_t> gotAtNanos;
};

struct DecoderCase {
    const char* name;
    std::vector<Typed> script;
    std::vector<Got> expected;
};

// A sequence that fails to match comes out as its separate characters, marked decoded. For ESC [ 1
// ~ the match fails at 1, and ~ follows later as a plain key. For ESC [ alone the third wait
// returns 0, which the queue refuses. An L typed while waitChar waits for the bracket goes to the
// direct queue, which get reads first, so it precedes 0x4800. A local ESC never reaches the
// decoder.
const DecoderCase DecoderCases[] = {
    {"lone ESC", {{"\x1b", true, 0}}, {{0x1B, 1}}},
    {"up", {{"\x1b[A", true, 0}}, {{0x4800, 1}}},
    {"down", {{"\x1b[B", true, 0}}, {{0x5000, 1}}},
    {"right", {{"\x1b[C", true, 0}}, {{0x4D00, 1}}},
    {"left", {{"\x1b[D", true, 0}}, {{0x4B00, 1}}},
    {"home", {{"\x1b[H", true, 0}}, {{0x4700, 1}}},
    {"end", {{"\x1b[K", true, 0}}, {{0x4F00, 1}}},
    {"up, a tick between characters",
     {{"\x1b", true, 0}, {"[", true, 1}, {"A", true, 1}},
     {{0x4800, 1}}},
    {"lower-case final", {{"\x1b[a", true, 0}}, {{0x1B, 1}, {'[', 1}, {'a', 1}}},
    {"final not in the table", {{"\x1b[E", true, 0}}, {{0x1B, 1}, {'[', 1}, {'E', 1}}},
    {"parameters are not decoded",
     {{"\x1b[1~", true, 0}},
     {{0x1B, 1}, {'[', 1}, {'1', 1}, {'~', 1}}},
    {"ESC x", {{"\x1bx", true, 0}}, {{0x1B, 1}, {'x', 1}}},
    {"ESC [ and nothing", {{"\x1b[", true, 0}}, {{0x1B, 1}, {'[', 1}}},
    {"a local key between ESC and [ comes first",
     {{"\x1b", true, 0}, {"L", false, 0.5}, {"[A", true, 0.5}},
     {{'L', 0}, {0x4800, 1}}},
    {"local keys", {{"ab", false, 0}, {"\x1b", false, 1}}, {{'a', 0}, {'b', 0}, {0x1B, 0}}},
    {"remote plain keys", {{"ab", true, 0}}, {{'a', 1}, {'b', 1}}},
};

TEST_F(KeyInputTest, DecodesCursorKeysOnTheTickCounter) {
    for (const DecoderCase& c : DecoderCases) {
        SCOPED_TRACE(c.name);
        host.clearRecord();
        KeyInput input(64);
        play(c.script);
        EXPECT_EQ(keysOver(input), c.expected);
        EXPECT_EQ(host.keysLeft(), 0u);
        expectHostProtocol();
    }
}

TEST_F(KeyInputTest, LoneEscapeComesOutAfterTwoTicks) {
    KeyInput input(64);
    host.advanceTicks(0.3);
    std::uint64_t typedAt = host.nowNanos;
    play({{"\x1b", true, 0}});
    ASSERT_EQ(keysOver(input), (std::vector<Got>{{0x1B, 1}}));
    std::uint64_t waited = gotAtNanos[0] - typedAt;
    // A wait of 2 ends at the second change of the tick counter. Starting inside a tick, that is
    // more than one and at most two ticks away; the last poll may overshoot by its own length.
    EXPECT_GE(waited, 1 * TestHost::NanosPerTick);
    EXPECT_LE(waited, 2 * TestHost::NanosPerTick + host.pollAdvanceNanos);
}

TEST_F(KeyInputTest, BracketAfterTheWaitRanOutIsAPlainKey) {
    KeyInput input(64);
    play({{"\x1b", true, 0}});
    EXPECT_EQ(keysOver(input), (std::vector<Got>{{0x1B, 1}}));
    play({{"[A", true, 0}});
    EXPECT_EQ(keysOver(input), (std::vector<Got>{{'[', 1}, {'A', 1}}));
}

TEST_F(KeyInputTest, GetNeverWaitsAndPeekLeavesTheKey) {
    KeyInput input(64);
    host.type("k", true);
    // Both queues are empty, so get polls, queues the k and still returns NoKey. The flag is 1
    // because the decoded queue was the last one tried.
    EXPECT_EQ(input.get(), NoKey) << "the key only arrives during this call";
    EXPECT_EQ(input.wasDecoded(), 1);
    EXPECT_EQ(host.keysLeft(), 0u);
    EXPECT_EQ(input.peek(), 'k');
    EXPECT_EQ(input.peek(), 'k');
    EXPECT_EQ(input.get(), 'k');
    EXPECT_EQ(input.wasDecoded(), 1);

    host.type("l", false);
    EXPECT_EQ(input.peek(), NoKey);
    EXPECT_EQ(input.wasDecoded(), 1) << "peek leaves the flag";
    EXPECT_EQ(input.get(), 'l');
    EXPECT_EQ(input.wasDecoded(), 0);
}

TEST_F(KeyInputTest, AFullQueueDropsTheKey) {
    KeyInput input(2);
    host.type("abc", false);
    // The three keys need no decoding, so waitChar queues them itself and returns 0; c finds both
    // slots taken and is lost.
    EXPECT_EQ(input.waitChar(1), 0);
    EXPECT_EQ(host.keysLeft(), 0u) << "every key was taken from the host";
    EXPECT_EQ(input.get(), 'a');
    EXPECT_EQ(input.get(), 'b');
    EXPECT_EQ(input.get(), NoKey);
}

struct WaitCase {
    const char* name;
    std::vector<Typed> script;
    const char* set;
    std::uint8_t result;
    std::size_t keysLeft;
};

// Extended codes lie above 255 and are skipped before the search. In the Enter case the ESC waits
// for a follower, gets the Enter a tick later and both are queued, so z is never polled.
const WaitCase WaitCases[] = {
    {"lower case", {{"xy", false, 0}}, "yn", 'Y', 0},
    {"upper case", {{"Y", false, 0}}, "yn", 'Y', 0},
    {"set in upper case", {{"n", true, 0}}, "YN", 'N', 0},
    {"cursor keys are dropped", {{"\x1b[A\x1b[B", true, 0}, {"n", false, 0}}, "yn", 'N', 0},
    {"only Enter ends an Enter wait",
     {{"a\x1b[A", true, 0}, {"\x1b", true, 0}, {"\r", true, 1}, {"z", false, 0}},
     "\r",
     '\r',
     1},
};

TEST_F(KeyInputTest, WaitForKeyFoldsCaseAndDropsTheRest) {
    for (const WaitCase& c : WaitCases) {
        SCOPED_TRACE(c.name);
        KeyInput input(64);
        play(c.script);
        EXPECT_EQ(input.waitForKey(c.set), c.result);
        EXPECT_EQ(host.keysLeft(), c.keysLeft);
        host.keys.clear();
    }
}

TEST_F(KeyInputTest, WithoutItsQueuesNothingCrashesOrWaitsForever) {
    // Allocations of new KeyInput: the object, then each queue's object and its array.
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        // 1 fails the KeyInput itself, so no constructor runs; 2 and 3 hit the direct queue and
        // its array, 4 and 5 the decoded one.
        host.failAllocation(failing);
        KeyInput* input = new KeyInput(64);
        if (failing == 1) {
            EXPECT_EQ(input, nullptr);
            continue;
        }
        ASSERT_NE(input, nullptr);
        host.type("a", false);
        host.type("\x1b[A", true);
        // The loop is bounded because get may return NoKey every time when a queue is missing, yet
        // it goes on taking keys from the host.
        for (int i = 0; i < 400; ++i) input->get();
        input->peek();
        EXPECT_EQ(host.keysLeft(), 0u);
        host.type("\r", false);
        EXPECT_EQ(input->waitForKey("\r"), 0);
        host.keys.clear();
        delete input;
        EXPECT_EQ(host.blocks(), 0u);
    }
}

TEST_F(KeyInputTest, WaitForKeyWithoutACopyOfTheSetReturns) {
    KeyInput input(64);
    host.type("\r", false);
    host.failAllAllocations = true;
    // The queues exist, but the set's copy does not have the expected length of 1, so the call
    // ends before its first get.
    EXPECT_EQ(input.waitForKey("\r"), 0);
    host.failAllAllocations = false;
}

using PushEditingKeyTest = TerminalTest;

TEST_F(PushEditingKeyTest, QueuesOnlyTheEightEditingKeys) {
    for (KeyCode key : {KeyHome, KeyUp, KeyLeft, KeyRight, KeyEnd, KeyDown, KeyInsert, KeyDelete}) {
        EXPECT_EQ(pushEditingKey(key), 1) << std::hex << key;
        EXPECT_EQ(keyInput.get(), key);
        EXPECT_EQ(keyInput.wasDecoded(), 0);
    }
    // 0x4801 shares its high byte with KeyUp, so the whole code has to match.
    for (KeyCode key : {KeyPageUp, KeyPageDown, KeyCode{'a'}, KeyCode{0x1B}, KeyCode{0x4801}}) {
        EXPECT_EQ(pushEditingKey(key), 0) << std::hex << key;
        EXPECT_EQ(keyInput.directQueue->count, 0);
    }
}

TEST_F(PushEditingKeyTest, AFullQueueStillCountsAsAnEditingKey) {
    for (int i = 0; i < 64; ++i) keyInput.directQueue->put('x');
    // The result tells the kind of key; put's refusal is not passed on.
    EXPECT_EQ(pushEditingKey(KeyUp), 1);
    EXPECT_EQ(keyInput.directQueue->count, 64);
}

}  // namespace
