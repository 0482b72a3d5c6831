/*
 * Sets up the simulated host's user record, its table and the BIOS data, calls the queries and
 * compares their results with tables of cases. The prompt tests also type keys beforehand, since
 * pressEnter waits until it finds Enter, and then look at the bytes sent or the resulting screen.
 */
#include "module/terminal/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/terminal/key_input.h"
#include "module/terminal/terminal_fixture.h"
#include "platform/bios.h"

namespace {

using PromptsTest = TerminalTest;

const std::string Prompt =
    "                          \x07Press [\x04"
    "ENTER\x07]  to continue.";

struct EnterCase {
    std::int16_t row;
    bool ansiTerminal;
    std::string sent;
};

TEST_F(PromptsTest, PressEnterShowsThePromptAndWaitsForEnter) {
    const EnterCase cases[] = {
        {0, true, ""},
        {0, false, ""},
        {-1, true, "\n" + Prompt},
        {-1, false, "\n" + Prompt},
        {20, true, "\x1b[19B" + Prompt},  // from row 1, column 1: straight down
        {20, false, "\n" + Prompt},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << (c.ansiTerminal ? " ansi" : " plain"));
        host.setTerminalFlags(c.ansiTerminal ? 0x0002 : 0);
        cursorAt(1, 1);
        // Letters, ESC and cursor keys are swallowed; the key after Enter stays unread.
        host.type("x", false);
        host.type("\x1b[A", true);
        host.type("\x1b", true);
        host.type("\r", true, 1);
        host.type("z", false);
        pressEnter(c.row);
        EXPECT_EQ(host.output, c.sent);
        EXPECT_EQ(host.keysLeft(), 1u);
        // The z is dropped at the host first, so the loop only empties the queues and then gets
        // NoKey.
        host.keys.clear();
        while (keyInput.get() != NoKey) {
        }
    }
}

TEST_F(PromptsTest, PressEnterOnAnAnsiTerminalShowsThePromptOnItsRow) {
    host.setTerminalFlags(0x2000);
    cursorAt(30, 7);
    host.type("\r");
    pressEnter(20);
    // Going from 30, 7 to 1, 20 changes both column and row, so the absolute form is sent, row
    // first.
    EXPECT_EQ(host.output, "\x1b[20;1H" + Prompt);
    // Rows count from 0 here, and the colour codes 7 and 4 take up no cell on the screen.
    EXPECT_EQ(host.screen.row(19), "                          Press [ENTER]  to continue.");
}

TEST_F(PromptsTest, AnsiCapableOnTheTerminalFlags) {
    // Each of 0x0002, 0x2000 and 0x4000 is enough alone; 0x9FFD has every bit but those three.
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {
        {0x0002, 1}, {0x2000, 1}, {0x4000, 1}, {0x6002, 1}, {0xFFFF, 1},
        {0x0001, 0}, {0x8000, 0}, {0x0000, 0}, {0x9FFD, 0},
    };
    for (auto [flags, capable] : cases) {
        host.setTerminalFlags(flags);
        EXPECT_EQ(ansiCapable(), capable) << std::hex << flags;
    }
}

TEST_F(PromptsTest, ScreenRowsIsTheSmallerOfTheCallersAndTheLocalScreen) {
    // 30 with 10 gives 24, as the local 10 is first raised to 24; 0 with 24 gives 0, as the
    // caller's length has no lower limit.
    struct {
        std::uint16_t screenLength;
        std::uint8_t rowsMinusOne;
        std::uint16_t rows;
    } const cases[] = {
        {25, 24, 24}, {20, 24, 20}, {60, 49, 49},         {30, 10, 24},
        {10, 10, 10}, {0, 24, 0},   {0xFFFF, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        host.setScreenLength(c.screenLength);
        platform::SetBiosData(0, c.rowsMinusOne);
        EXPECT_EQ(screenRows(), c.rows) << c.screenLength << " " << int{c.rowsMinusOne};
    }
    // The BIOS data is not set through the host object, so the default is put back for later
    // tests.
    platform::SetBiosData(0, platform::DefaultScreenRowsMinusOne);
}

TEST_F(PromptsTest, AllTogglesOnNeedsAllFour) {
    // 0x70, 0xB0, 0xD0 and 0xE0 each lack one of the four bits in 0xF0; the low bits do not
    // matter.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0xF0, 1}, {0xFF, 1}, {0x70, 0}, {0xB0, 0}, {0xD0, 0}, {0xE0, 0}, {0x0F, 0}, {0, 0},
    };
    for (auto [flags, on] : cases) {
        platform::SetBiosData(flags, platform::DefaultScreenRowsMinusOne);
        EXPECT_EQ(allTogglesOn(), on) << std::hex << int{flags};
    }
    platform::SetBiosData(0, platform::DefaultScreenRowsMinusOne);
}

TEST_F(PromptsTest, FindEntryAtOrBelow) {
    // -5 is stored as 0xFFFB: for 0xFFFF it is passed over for its sign and 3 at index 1 is taken,
    // yet 0xFFFB itself finds index 0.
    struct {
        std::vector<std::int16_t> records;
        std::uint16_t value;
        std::int16_t index;
    } const cases[] =
        {
            {{10, 20, 30}, 20, 1}, {{10, 20, 30}, 25, 1}, {{10, 20, 30}, 5, -1},
            {{10, 20, 30}, 10, 0}, {{10, 20, 30}, 99, 2}, {{10, 20, 30}, 0, -1},
            {{20, 10, 20}, 20, 2},  // the last exact match
            {{15, 15, 10}, 20, 0},  // the first of the greatest below
            {{-5, 3}, 0xFFFF, 1},   // negative numbers never count as below
            {{-5, 3}, 0xFFFB, 0},   // but match exactly
            {{}, 10, -1},
        };
    for (const auto& c : cases) {
        host.setRecords(c.records);
        EXPECT_EQ(findEntryAtOrBelow(c.value), c.index) << c.value;
    }
}

}  // namespace
