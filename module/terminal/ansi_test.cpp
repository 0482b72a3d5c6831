/*
 * Runs the shared ansi object against a simulated host and checks both ends of an operation: the
 * text it returns and the bytes the host was given. With auto-flush on, the state the fixture
 * starts in, the sequence is in host.output and the returned text is empty; with it off, the
 * sequence is returned and the output stays empty.
 */
#include "module/terminal/ansi.h"

#include <gtest/gtest.h>

#include "module/terminal/terminal_fixture.h"

namespace {

using AnsiTest = TerminalTest;

struct Move {
    int column, row;
    const char* sent;
};

TEST_F(AnsiTest, GotoXYChoosesTheShortestFormFromTheCursor) {
    const Move moves[] = {
        {7, 3, ""},               // already there
        {10, 3, "\x1b[3C"},       // within the row
        {2, 3, "\x1b[5D"},        //
        {8, 3, "\x1b[1C"},        //
        {7, 1, "\x1b[2A"},        // within the column
        {7, 10, "\x1b[7B"},       //
        {1, 1, "\x1b[1;1H"},      // anywhere else: row first
        {1, 5, "\x1b[5;1H"},      //
        {80, 25, "\x1b[25;80H"},  //
    };
    for (const Move& move : moves) {
        cursorAt(7, 3);
        const char* result = ansi.gotoXY(static_cast<std::int16_t>(move.column),
                                         static_cast<std::int16_t>(move.row));
        SCOPED_TRACE(testhost::Escape(move.sent));
        EXPECT_EQ(host.output, move.sent);
        EXPECT_STREQ(result, "");
        EXPECT_EQ(host.callsTo(27).size(), *move.sent ? 1u : 0u);
        // The caller's terminal ends up where the door meant.
        EXPECT_EQ(host.screen.cursorColumn() + 1, move.column);
        // The simulated screen counts from 0 and gotoXY from 1, hence the added 1.
        EXPECT_EQ(host.screen.cursorRow() + 1, move.row);
        // The position is read once per move, even when nothing is sent; interrupt 16 with ah=3 is
        // the PC BIOS read-cursor call.
        ASSERT_EQ(host.callsTo(52).size(), 1u);
        EXPECT_EQ(host.callsTo(52)[0].text, "16 ah=3");
    }
}

struct Colour {
    std::int16_t foreground, background, attribute1, attribute2;
    const char* sequence;
};

TEST_F(AnsiTest, SetColourKeepsItsParameterOrder) {
    // The leading 0 resets earlier attributes, then come bold, blink, 30 plus foreground and 40
    // plus background. So 3, 1, 3, 1 gives 0;1;5;33;41, with bold first although blink was passed
    // first, and -1 or an attribute such as 2 adds nothing.
    const Colour colours[] = {
        {7, -1, 1, 2, "\x1b[0;1;37m"},     {-1, -1, 0, 0, "\x1b[0m"},
        {3, 1, 3, 1, "\x1b[0;1;5;33;41m"}, {-1, -1, 1, 3, "\x1b[0;1;5m"},
        {0, 7, 0, 0, "\x1b[0;30;47m"},     {-1, 4, 2, 4, "\x1b[0;44m"},
        {-1, -1, 3, 3, "\x1b[0;5m"},
    };
    ansi.setAutoFlush(0);
    for (const Colour& c : colours) {
        EXPECT_STREQ(ansi.setColour(c.foreground, c.background, c.attribute1, c.attribute2),
                     c.sequence);
    }
    EXPECT_EQ(host.output, "");
}

TEST_F(AnsiTest, FixedSequences) {
    ansi.setAutoFlush(0);
    EXPECT_STREQ(ansi.saveCursor(), "\x1b[s");
    EXPECT_STREQ(ansi.restoreCursor(), "\x1b[u");
    EXPECT_STREQ(ansi.clearScreen(), "\x1b[2J");
    EXPECT_STREQ(ansi.clearToEndOfLine(), "\x1b[K");
    EXPECT_EQ(host.output, "");
}

TEST_F(AnsiTest, AutoFlushOnSendsEachSequenceAtOnce) {
    EXPECT_EQ(ansi.autoFlush, 1);
    EXPECT_STREQ(ansi.clearScreen(), "");
    EXPECT_STREQ(ansi.setColour(2, -1, 0, 0), "");
    EXPECT_EQ(host.output, "\x1b[2J\x1b[0;32m");
    EXPECT_EQ(host.callsTo(27).size(), 2u);
    EXPECT_EQ(ansi.buffer.length(), 0u);
}

TEST_F(AnsiTest, OnlyTheValueOneIsOn) {
    // 2 and 0xFF are non-zero, so testing the flag for mere truth would fail here.
    for (int off : {0, 2, 0xFF}) {
        ansi.setAutoFlush(static_cast<std::uint8_t>(off));
        ansi.clearScreen();
        // The second operation drops the first sequence unsent.
        EXPECT_STREQ(ansi.clearToEndOfLine(), "\x1b[K");
        EXPECT_EQ(host.output, "");
    }
    // Switching on sends nothing by itself; the next operation flushes only its own sequence.
    ansi.setAutoFlush(1);
    EXPECT_EQ(host.output, "");
    ansi.saveCursor();
    EXPECT_EQ(host.output, "\x1b[s");
}

TEST_F(AnsiTest, FlushSendsTheBufferAsTextNotAsFormat) {
    ansi.flush();
    EXPECT_TRUE(host.callsTo(27).empty()) << "an empty buffer sends nothing";
    // Passed as a format, %d and %s would read arguments that do not exist.
    ansi.buffer.assign("100%d%s");
    ansi.flush();
    EXPECT_EQ(host.output, "100%d%s");
    EXPECT_EQ(ansi.buffer.length(), 0u);
}

}  // namespace
