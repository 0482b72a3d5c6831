// The host's in-band colour codes and the SGR sequence each becomes for an ANSI caller.
// Codes 0x01..0x07 are foreground colours on black; 0x11..0x17 the same on blue.
#pragma once

#include <cstdint>
#include <string_view>

namespace doorhost {

struct PaletteEntry {
    std::uint8_t code;
    std::string_view sgr;
    std::string_view name;
};

inline constexpr PaletteEntry Palette[] = {
    {0x01, "\x1b[0;37m", "light grey"},
    {0x02, "\x1b[0;1;33m", "yellow"},
    {0x03, "\x1b[0;1;36m", "light cyan"},
    {0x04, "\x1b[0;32m", "green"},
    {0x05, "\x1b[0;1;34m", "light blue"},
    {0x06, "\x1b[0;1;37m", "white"},
    {0x07, "\x1b[0;36m", "cyan"},
    {0x11, "\x1b[0;37;44m", "light grey on blue"},
    {0x12, "\x1b[0;1;33;44m", "yellow on blue"},
    {0x13, "\x1b[0;1;36;44m", "light cyan on blue"},
    {0x14, "\x1b[0;32;44m", "green on blue"},
    {0x15, "\x1b[0;1;34;44m", "light blue on blue"},
    {0x16, "\x1b[0;1;37;44m", "white on blue"},
    {0x17, "\x1b[0;36;44m", "cyan on blue"},
};

constexpr bool IsColourCode(unsigned char c) {
    return (c >= 0x01 && c <= 0x07) || (c >= 0x11 && c <= 0x17);
}

// The SGR of a colour code; empty for any other byte.
constexpr std::string_view ColourSgr(unsigned char c) {
    for (const PaletteEntry& entry : Palette)
        if (entry.code == c)
            return entry.sgr;
    return {};
}

}  // namespace doorhost
