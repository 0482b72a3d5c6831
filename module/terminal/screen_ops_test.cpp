/*
 * Draws through the real functions into the fixture's recording host, then compares either the
 * resulting screen or the exact bytes sent. Screen comparisons show where text ends up, while byte
 * comparisons also pin down the cursor moves and colour sequences. Tests that look at output after
 * preparing a screen clear the record first, so that the setup does not count.
 */
#include "module/terminal/screen_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "module/terminal/terminal_fixture.h"

namespace {

using ScreenOpsTest = TerminalTest;

struct BoxCase {
    std::uint16_t style;
    const char* top;
    const char* side;
    // One `side` string serves both middle rows, since a box from row 2 to row 5 has sides on rows
    // 3 and 4 alone.
    const char* bottom;
};

// A box from column 3, row 2 to column 10, row 5, drawn over a screen full of dots.
TEST_F(ScreenOpsTest, DrawBoxInEachStyle) {
    // Styles 1 and 3 match no case of the style switch and so fall back to single lines, as 0
    // does.
    const BoxCase cases[] = {
        {0, "┌──────┐", "│......│", "└──────┘"},    {1, "┌──────┐", "│......│", "└──────┘"},
        {3, "┌──────┐", "│......│", "└──────┘"},    {2, "╔══════╗", "║......║", "╚══════╝"},
        {4, "╒══════╕", "│......│", "╘══════╛"},    {8, "╓──────╖", "║......║", "╙──────╜"},
        {0x12, "╔══════╗", "║......║", "╚══════╝"},  // bits above the style are ignored
        {0x82, "╔══════╗", "║      ║", "╚══════╝"},  // filled
        {0x80, "┌──────┐", "│      │", "└──────┘"}, {0x88, "╓──────╖", "║      ║", "╙──────╜"},
    };
    const std::string dots(12, '.');
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.style);
        HostPrintf("\f");
        for (int row = 0; row < 6; ++row) HostPrintf("%s\n", dots.c_str());
        // Moves the cursor away from the box and drops the record, so the call count below covers
        // this case's drawBox alone.
        cursorAt(40, 20);
        drawBox(3, 2, 10, 5, 7, c.style);
        std::string side = std::string("..") + c.side + "..";
        std::string expected = dots + "\n" + ".." + c.top + "..\n" + side + "\n" + side + "\n" +
                               ".." + c.bottom + "..\n" + dots + "\n";
        EXPECT_EQ(host.screenText(), expected);
        ASSERT_EQ(host.callsTo(130).size(), 1u);
        EXPECT_EQ(host.callsTo(130)[0].text, "7");
    }
}

TEST_F(ScreenOpsTest, DrawBoxSendsCp437Bytes) {
    // Columns 1 to 4 leave 4 - 1 - 1 = 2 inside. After the left edge the cursor is in column 2, so
    // reaching column 4 takes a move of two.
    drawBox(1, 1, 4, 3, 0, 0);
    EXPECT_EQ(host.output,
              "\xDA\xC4\xC4\xBF"
              "\x1b[3;1H\xC0\xC4\xC4\xD9"
              "\x1b[2;1H\xB3\x1b[2C\xB3");
}

TEST_F(ScreenOpsTest, BoxCharsAreStoredRowByRow) {
    EXPECT_EQ(BoxChars[0][0], '\xDA');
    EXPECT_EQ(BoxChars[0][3], '\xD6');
    EXPECT_EQ(BoxChars[5][0], '\xC4');
    EXPECT_EQ(BoxChars[5][3], '\xC4');
    EXPECT_EQ(&BoxChars[1][0] - &BoxChars[0][0], 4);
}

TEST_F(ScreenOpsTest, ClearLinesClearsTheRowsInBrightWhite) {
    for (int row = 0; row < 6; ++row) HostPrintf("line %d\n", row + 1);
    host.clearRecord();
    clearLines(2, 4);
    EXPECT_EQ(host.screenText(), "line 1\n\n\n\nline 5\nline 6\n");
    EXPECT_EQ(host.output.rfind("\x1b[0;1;37m", 0), 0u);

    host.clearRecord();
    // An empty range still sets the colour.
    clearLines(5, 4);
    EXPECT_EQ(host.output, "\x1b[0;1;37m");
}

TEST_F(ScreenOpsTest, PrintCentredCountsOutColourCodes) {
    printCentred("%s",
                 "\x01"
                 "abcde\x02"
                 "fghij\x17");
    // Ten visible characters give (80 - 10) / 2 = 35 blanks; the three colour bytes take no
    // column.
    EXPECT_EQ(host.output, std::string(35, ' ') +
                               "\x01"
                               "abcde\x02"
                               "fghij\x17");
    EXPECT_EQ(host.callsTo(27).size(), 1u) << "blanks and text go as one";
    ASSERT_EQ(host.callsTo(33).size(), 1u);
    EXPECT_EQ(host.callsTo(33)[0].text.rfind("128 ", 0), 0u);

    host.clearRecord();
    printCentred("%d of %d", 3, 12);
    EXPECT_EQ(host.output, std::string(36, ' ') + "3 of 12");
}

TEST_F(ScreenOpsTest, PrintCentredCutsWhatDoesNotFitTheBuffer) {
    const std::string wide(300, 'w');
    printCentred("%s", wide.c_str());
    // 127 characters give a negative margin, which is clamped to no blanks here and to column 1 in
    // printCentredAt.
    EXPECT_EQ(host.output, std::string(127, 'w'));
    host.clearRecord();
    printCentredAt(3, "%s!", wide.c_str());
    EXPECT_EQ(host.output, "\x1b[3;1H" + std::string(127, 'w'));
}

TEST_F(ScreenOpsTest, PrintCentredAtMovesToTheColumn) {
    printCentredAt(5, "%d files", 10);
    EXPECT_EQ(host.output, "\x1b[5;37H10 files");
    // Eight characters leave 36 blanks, hence column 37; the host's rows count from 0.
    EXPECT_EQ(host.screen.row(4), std::string(36, ' ') + "10 files");
}

}  // namespace
