/*
 * Builds ANSI escape sequences for the cursor, colours and clearing in one shared buffer. Each
 * command empties the buffer, writes its sequence and ends in finish, which prints it at once or
 * leaves it for the caller, depending on autoFlush.
 */
#include "module/terminal/ansi.h"

namespace {

constexpr std::int16_t VideoInterrupt = 0x10;
constexpr std::uint8_t ReadCursorPosition = 3;

}  // namespace

Ansi::Ansi() : autoFlush(1) {}

void Ansi::clear() {
    buffer.assign("");
}

void Ansi::flush() {
    if (buffer.length() == 0)
        return;
    // The sequence goes as an argument so that a '%' in it is never taken for a conversion.
    HostPrintf("%s", buffer.text);
    clear();
}

void Ansi::setAutoFlush(std::uint8_t flag) {
    autoFlush = flag;
}

void Ansi::appendFormatted(const char* text) {
    if (text != nullptr)
        buffer.append(text);
}

// After a flush the returned text is empty; otherwise it is the sequence, which the next command
// overwrites.
char* Ansi::finish() {
    if (autoFlush == 1)
        flush();
    return buffer.text;
}

char* Ansi::sequence(const char* text) {
    clear();
    buffer.append(text);
    return finish();
}

char* Ansi::gotoXY(std::int16_t column, std::int16_t row) {
    HostRegisters registers{};
    registers.ah = ReadCursorPosition;
    registers.bh = 0;  // display page 0
    HostInt86(VideoInterrupt, &registers, &registers);
    // The BIOS counts columns and rows from 0, the arguments from 1. From column 10, asking for
    // column 7 in the same row gives -3 and so "\x1b[3D"; if neither differs, nothing is sent.
    auto dx = static_cast<std::int16_t>(column - (registers.dl + 1));
    auto dy = static_cast<std::int16_t>(row - (registers.dh + 1));

    clear();
    if (dx != 0 && dy != 0) {
        appendFormatted(HostFormat("\x1b[%d;%dH", row, column));
    } else if (dx < 0) {
        appendFormatted(HostFormat("\x1b[%dD", HostAbs(dx)));
    } else if (dx > 0) {
        appendFormatted(HostFormat("\x1b[%dC", dx));
    } else if (dy < 0) {
        appendFormatted(HostFormat("\x1b[%dA", HostAbs(dy)));
    } else if (dy > 0) {
        appendFormatted(HostFormat("\x1b[%dB", dy));
    }
    return finish();
}

char* Ansi::saveCursor() {
    return sequence("\x1b[s");
}

char* Ansi::restoreCursor() {
    return sequence("\x1b[u");
}

// A colour of -1 is left out. The leading 0 resets earlier attributes, so (7, 4, 3, 1) gives
// "\x1b[0;1;5;37;44m".
char* Ansi::setColour(std::int16_t foreground, std::int16_t background, std::int16_t attribute1,
                      std::int16_t attribute2) {
    clear();
    // The order is fixed whatever the order of the arguments: bold, blink, colours.
    buffer.append("\x1b[0");
    if (attribute1 == 1 || attribute2 == 1)
        buffer.append(";1");
    if (attribute1 == 3 || attribute2 == 3)
        buffer.append(";5");
    if (foreground != -1)
        appendFormatted(HostFormat(";%d", foreground + 30));
    if (background != -1)
        appendFormatted(HostFormat(";%d", background + 40));
    buffer.append("m");
    return finish();
}

char* Ansi::clearScreen() {
    return sequence("\x1b[2J");
}

char* Ansi::clearToEndOfLine() {
    return sequence("\x1b[K");
}
