#include "host/screen/output_pipeline.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "host/screen/palette.h"
#include "host/screen/screen_model.h"

namespace doorhost {
namespace {

TEST(OutputPipeline, ColourCodesBecomeThePalettesSgrOrVanish) {
    OutputPipeline ansi({true, Charset::Cp437});
    OutputPipeline plain({false, Charset::Cp437});
    for (const PaletteEntry& entry : Palette) {
        std::string text = std::string("a") + static_cast<char>(entry.code) + "b";
        std::string coloured("a");
        coloured += entry.sgr;
        coloured += 'b';
        EXPECT_EQ(ansi.translate(text).toCaller, coloured);
        EXPECT_EQ(plain.translate(text).toCaller, "ab");
        EXPECT_EQ(plain.translate(text).toModel, "ab");
    }
    // Neighbours of the two ranges are no colour codes.
    EXPECT_EQ(ansi.translate("\x08\x10\x18").toCaller, "\x08\x10\x18");
}

// A converter that cannot be opened for want of memory or descriptors says so; only EINVAL is
// an iconv without CP437.
TEST(OutputPipeline, AConverterThatCannotBeOpenedSaysWhy) {
    const std::pair<int, std::string> cases[] = {
        {ENOMEM, "iconv cannot open its CP437 to UTF-8 converter: Cannot allocate memory"},
        {EMFILE, "iconv cannot open its CP437 to UTF-8 converter: Too many open files"},
        {EINVAL, "iconv cannot convert CP437 to UTF-8"},
    };
    for (const auto& [error, line] : cases) {
        FailNextConverterOpen(error);
        try {
            OutputPipeline pipeline({true, Charset::Utf8});
            ADD_FAILURE() << "no error for " << error;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), line);
        }
    }
    EXPECT_EQ(OutputPipeline({true, Charset::Utf8}).translate("\xC4").toCaller, "\xE2\x94\x80");
}

TEST(OutputPipeline, LineEndsFormFeedsAndCharsets) {
    struct Case {
        CallerTerminal terminal;
        std::string door;
        std::string caller;
        std::string model;
    };
    const Case cases[] = {
        {{true, Charset::Utf8},
         "\f\xDA\xC4\n",
         "\x1b[2J\x1b[H\xE2\x94\x8C\xE2\x94\x80\r\n",
         "\x1b[2J\x1b[H\xE2\x94\x8C\xE2\x94\x80\r\n"},
        {{true, Charset::Cp437},
         "\f\xDA\xC4\n",
         "\x1b[2J\x1b[H\xDA\xC4\r\n",
         "\x1b[2J\x1b[H\xE2\x94\x8C\xE2\x94\x80\r\n"},
        {{false, Charset::Cp437}, "\f\x9B", "\f\x9B", "\x1b[2J\x1b[H\xC2\xA2"},
        {{true, Charset::Utf8},
         "\x1b[s\x1b[5;1H\x1b[u",
         "\x1b[s\x1b[5;1H\x1b[u",
         "\x1b"
         "7\x1b[5;1H\x1b"
         "8"},
    };
    for (const Case& c : cases) {
        OutputPipeline pipeline(c.terminal);
        OutputPipeline::Translated out = pipeline.translate(c.door);
        EXPECT_EQ(out.toCaller, c.caller);
        EXPECT_EQ(out.toModel, c.model);
    }
}

TEST(OutputPipeline, ACursorSequenceCutBetweenTwoCallsStillReachesTheModel) {
    OutputPipeline pipeline({true, Charset::Utf8});
    OutputPipeline::Translated first = pipeline.translate("ab\x1b[");
    OutputPipeline::Translated second = pipeline.translate("sc");
    EXPECT_EQ(first.toCaller + second.toCaller, "ab\x1b[sc");
    EXPECT_EQ(first.toModel + second.toModel,
              "ab\x1b"
              "7c");
}

TEST(ScreenModel, TheCursorFollowsTheOutput) {
    OutputPipeline pipeline({true, Charset::Cp437});
    ScreenModel model(25, 80);
    model.write(pipeline.translate("\f\n\n   \x05\xDA\xC4").toModel);
    EXPECT_EQ(model.cursorRow(), 2);
    EXPECT_EQ(model.cursorColumn(), 5);
    EXPECT_EQ(model.row(2), "   ┌─");
    model.write(pipeline.translate("\x1b[s\x1b[10;20Hx\x1b[u").toModel);
    EXPECT_EQ(model.cursorRow(), 2);
    EXPECT_EQ(model.cursorColumn(), 5);
}

// A burst is read in pieces of 4 KiB: a character and a sequence cut at their edges stay whole.
TEST(ScreenModel, ABurstReadsAsIfWhole) {
    std::string padding;
    for (int i = 0; i < 1023; ++i) padding += "\x1b[0m";  // 4 092 bytes that move nothing
    std::string burst = padding +
                        "abc\xC3\xA9"
                        "d" +
                        padding + "\x1b[5;7Hz";
    ASSERT_EQ(burst.substr(4095, 2), "\xC3\xA9");
    ASSERT_EQ(burst.substr(8190, 3), "\x1b[5");
    ScreenModel model(25, 80);
    model.write(burst);
    EXPECT_EQ(model.row(0),
              "abc\xC3\xA9"
              "d");
    EXPECT_EQ(model.row(4), "      z");
}

}  // namespace
}  // namespace doorhost
