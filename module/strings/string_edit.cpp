// Case, insertion, sub-strings, first and last characters, search and replace.
#include "module/strings/string.h"

namespace {

// Only the low byte of a character service's answer is a character.
char LowByte(std::int16_t value) {
    return static_cast<char>(value & 0xFF);
}

}  // namespace

void String::lower() {
    for (char* p = text; *p != '\0'; ++p) *p = LowByte(HostToLower(HostChar(*p)));
}

void String::capitalizeWords() {
    // Starting from a blank makes the first character count as the start of a word.
    char previous = ' ';
    for (char* p = text; *p != '\0'; ++p) {
        std::int16_t c = HostChar(*p);
        *p = LowByte(HostIsWordChar(HostChar(previous)) ? HostToLower(c) : HostToUpper(c));
        previous = *p;
    }
}

// A negative position is left alone.
void String::insert(std::int16_t pos, const char* source) {
    std::int16_t n = static_cast<std::int16_t>(length());
    if (pos < 0)
        return;
    // Inserting "xy" at 5 in "ab" gives head 2 and padding 3, so the result is "ab", three spaces,
    // "xy". Inside the text the padding is 0.
    std::int16_t head = pos < n ? pos : n;
    std::int16_t padding = static_cast<std::int16_t>(pos - head);
    // Summed in 32 bits and tested before anything is built, so an oversized insertion costs no
    // allocation.
    if (static_cast<std::int32_t>(head) + padding + HostStrlen(source) + (n - head) > MaxLength)
        return;
    String built;
    String spaces(' ', padding);
    // A run of spaces that found no memory is empty, and its length gives that away.
    bool done = spaces.length() == static_cast<std::uint16_t>(padding) &&
                built.tryAppend(text, static_cast<std::uint16_t>(head)) &&
                built.tryAppend(spaces.text) && built.tryAppend(source);
    if (done && pos < n)
        done = built.tryAppend(text + pos, static_cast<std::uint16_t>(n - pos));
    if (done)
        tryAssign(built.text);
}

// Positions outside the text contribute nothing, so any start and count stay inside the block.
String String::substring(std::int16_t start, std::int16_t count) const {
    std::int32_t n = length();
    // The end is taken from the start as given, before clamping, so a negative start uses up part
    // of the count: -2 with 4 ends at 2 and yields the first two characters.
    std::int32_t end = count == 0 ? n : static_cast<std::int32_t>(start) + count;
    std::int32_t from = start < 0 ? 0 : start;
    if (end > n)
        end = n;
    String part;
    if (from < end)
        part.tryAppend(text + from, static_cast<std::uint16_t>(end - from));
    return part;
}

char String::lastChar() const {
    std::uint16_t n = length();
    return n == 0 ? '\0' : text[n - 1];
}

void String::removeFirst(char c) {
    std::uint16_t n = length();
    if (n == 0 || (c != '\0' && c != text[0]))
        return;
    // The rest is copied out first; a copy of the wrong length means there was no memory, and the
    // text then stays.
    String rest(text + 1);
    if (rest.length() == n - 1)
        tryAssign(rest.text);
}

void String::removeLast(char c) {
    std::uint16_t n = length();
    if (n == 0 || (c != '\0' && c != text[n - 1]))
        return;
    // The terminator goes in before resizing because the smaller block may not reach the old one.
    // From 17 characters to 16 the block goes from 33 bytes to 17.
    text[n - 1] = '\0';
    resize(static_cast<std::uint16_t>(n - 1));
}

// An empty pattern would match everywhere without moving on: it replaces nothing.
std::int16_t String::replace(const char* pattern, const char* replacement, std::uint8_t ignoreCase,
                             std::int16_t maxCount) {
    std::uint16_t m = HostStrlen(pattern);
    std::int32_t n = length();
    std::int32_t limit = n - m + 1;
    if (m == 0)
        return 0;
    std::int16_t replacements = 0;
    String built;
    bool done = true;
    std::int32_t i = 0;
    std::int32_t copied = 0;  // text before this has gone into `built`
    // Matches are sought in the old text while the result grows in another block, so inserted text
    // is not searched again. With "aa" to "a" in "aaaa", matches at 0 and 2 give "aa". Pattern and
    // replacement may lie inside this text, as it stays unchanged until the final assignment.
    while (done && i < limit) {
        std::int16_t differs =
            ignoreCase ? HostStrnicmp(text + i, pattern, m) : HostStrncmp(text + i, pattern, m);
        if (differs != 0) {
            ++i;
            continue;
        }
        done = built.tryAppend(text + copied, static_cast<std::uint16_t>(i - copied)) &&
               built.tryAppend(replacement);
        ++replacements;
        i += m;
        copied = i;
        if (maxCount != 0 && replacements >= maxCount)
            break;
    }
    if (replacements == 0)
        return 0;
    done = done && built.tryAppend(text + copied, static_cast<std::uint16_t>(n - copied));
    // A result that could not be completed reports 0, matching the text, which has not changed.
    if (!done || !tryAssign(built.text))
        return 0;
    return replacements;
}
