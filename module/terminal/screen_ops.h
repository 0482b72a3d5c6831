// Frames, centred text and line clearing on the caller's screen, through the global ansi.
#pragma once

#include <cstdint>

// Frame styles by the low four bits of drawBox's style; any other value is single lines.
inline constexpr std::uint16_t BoxStyleDouble = 2;
inline constexpr std::uint16_t BoxStyleSingleSidesDoubleEdges = 4;
inline constexpr std::uint16_t BoxStyleDoubleSidesSingleEdges = 8;
// Fills the inside with blanks.
inline constexpr std::uint16_t BoxFill = 0x80;

enum BoxPart { BoxTopLeft, BoxTopRight, BoxBottomLeft, BoxBottomRight, BoxVertical, BoxHorizontal };
inline constexpr int BoxStyleCount = 4;
// Code page 437 frame characters, one row per part, one column per style.
extern const char BoxChars[6][BoxStyleCount];

// Corners at (left, top) and (right, bottom), columns and rows from 1; needs right > left.
void drawBox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
             std::int16_t attribute, std::uint16_t style);
// Bright white, then every row from first to last cleared; none when first > last.
void clearLines(std::uint16_t first, std::uint16_t last);
// The formatted text (127 characters at most) centred on an 80-column line, colour codes not
// counted.
void printCentred(const char* format, ...);
void printCentredAt(std::int16_t row, const char* format, ...);
