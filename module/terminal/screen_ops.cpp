#include "module/terminal/screen_ops.h"

#include <cstdarg>

#include "module/runtime/host_services.h"
#include "module/strings/char_sets.h"
#include "module/strings/string.h"
#include "module/terminal/ansi.h"

// clang-format off
const char BoxChars[6][BoxStyleCount] = {
    {'\xDA', '\xC9', '\xD5', '\xD6'},  // top left
    {'\xBF', '\xBB', '\xB8', '\xB7'},  // top right
    {'\xC0', '\xC8', '\xD4', '\xD3'},  // bottom left
    {'\xD9', '\xBC', '\xBE', '\xBD'},  // bottom right
    {'\xB3', '\xBA', '\xB3', '\xBA'},  // vertical edge
    {'\xC4', '\xCD', '\xCD', '\xC4'},  // horizontal edge
};
// clang-format on

namespace {

constexpr std::int16_t ScreenColumns = 80;
constexpr std::uint16_t CentredBufferSize = 128;

int StyleIndex(std::uint16_t style) {
    switch (style & 0x0F) {
        case BoxStyleDouble:
            return 1;
        case BoxStyleSingleSidesDoubleEdges:
            return 2;
        case BoxStyleDoubleSidesSingleEdges:
            return 3;
        default:
            return 0;
    }
}

// As the byte it is, whatever the signedness of char.
int Glyph(BoxPart part, int style) {
    return static_cast<unsigned char>(BoxChars[part][style]);
}

// Formats into `buffer` (bounded, so a long text is cut rather than overrun) and returns the
// number of blanks that centre it.
std::int16_t FormatCentred(char (&buffer)[CentredBufferSize], const char* format,
                           std::va_list args) {
    // A failed format leaves the buffer's contents undefined: show nothing then.
    if (HostVsnprintf(buffer, CentredBufferSize, format, args) < 0)
        buffer[0] = '\0';
    buffer[CentredBufferSize - 1] = '\0';
    auto visible = static_cast<std::int16_t>(HostStrlen(buffer) - CountColourCodes(buffer));
    return static_cast<std::int16_t>((ScreenColumns - visible) / 2);
}

}  // namespace

void drawBox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
             std::int16_t attribute, std::uint16_t style) {
    int s = StyleIndex(style);
    bool fill = (style & BoxFill) != 0;
    auto inside = static_cast<std::int16_t>(right - left - 1);

    HostBoxAttribute(attribute);
    String edge(BoxChars[BoxHorizontal][s], inside);

    ansi.gotoXY(left, top);
    HostPrintf("%c%s%c", Glyph(BoxTopLeft, s), edge.text, Glyph(BoxTopRight, s));
    ansi.gotoXY(left, bottom);
    HostPrintf("%c%s%c", Glyph(BoxBottomLeft, s), edge.text, Glyph(BoxBottomRight, s));

    for (auto row = static_cast<std::uint16_t>(top + 1); row < static_cast<std::uint16_t>(bottom);
         ++row) {
        ansi.gotoXY(left, static_cast<std::int16_t>(row));
        HostPrintf("%c", Glyph(BoxVertical, s));
        if (fill) {
            String blanks(' ', inside);
            HostPrintf(blanks.text);  // blanks only, so it serves as its own format
        } else {
            ansi.gotoXY(right, static_cast<std::int16_t>(row));
        }
        HostPrintf("%c", Glyph(BoxVertical, s));
    }
}

void clearLines(std::uint16_t first, std::uint16_t last) {
    ansi.setColour(7, -1, 1, 2);
    // 32 bits, so that a last row of 0xFFFF still ends the loop.
    for (std::uint32_t row = first; row <= last; ++row) {
        ansi.gotoXY(1, static_cast<std::int16_t>(row));
        ansi.clearToEndOfLine();
    }
}

void printCentred(const char* format, ...) {
    char text[CentredBufferSize];
    std::va_list args;
    va_start(args, format);
    std::int16_t blanks = FormatCentred(text, format, args);
    va_end(args);
    // One text: the blanks, then what was formatted.
    char line[ScreenColumns / 2 + CentredBufferSize];
    std::int16_t n = blanks > 0 ? blanks : 0;
    HostMemset(line, ' ', static_cast<std::uint16_t>(n));
    HostStrcpy(line + n, text);
    HostPrintf("%s", line);
}

void printCentredAt(std::int16_t row, const char* format, ...) {
    char text[CentredBufferSize];
    std::va_list args;
    va_start(args, format);
    std::int16_t blanks = FormatCentred(text, format, args);
    va_end(args);
    // A text wider than the screen starts at its left edge.
    ansi.gotoXY(static_cast<std::int16_t>(blanks > 0 ? blanks + 1 : 1), row);
    HostPrintf("%s", text);
}
