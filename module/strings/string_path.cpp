// DOS paths and file names. Both separators count when looking for the last one; addBackslash
// and shortenPath know only the backslash.
#include "module/strings/string.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

const char ShortenMarker[] = "...\\";
constexpr std::int16_t ShortenMarkerLength = 4;

}  // namespace

// Null parts are left out; a whole that would pass the limit, or that the heap cannot hold,
// changes nothing.
bool String::tryJoin(const char* first, const char* second, const char* third) {
    const char* parts[] = {first, second, third};
    std::uint32_t total = 0;
    for (const char* part : parts)
        if (part != nullptr)
            total += HostStrlen(part);
    if (total > MaxLength)
        return false;
    String built;
    for (const char* part : parts)
        if (part != nullptr && !built.tryAppend(part))
            return false;
    return tryAssign(built.text);
}

// A path that cannot be built whole is the empty text, never a shorter path.
String::String(const char* first, const char* second, const char* third) : String() {
    tryJoin(first, second, third);
}

void String::join(const char* first) {
    tryJoin(first, nullptr, nullptr);
}

void String::join(const char* first, const char* second) {
    tryJoin(first, second, nullptr);
}

void String::join(const char* first, const char* second, const char* third) {
    tryJoin(first, second, third);
}

std::int16_t String::lastSeparator() const {
    for (std::int16_t i = static_cast<std::int16_t>(length() - 1); i >= 0; --i)
        if (IsSeparator(text[i]))
            return i;
    return -1;
}

void String::stripDirectory() {
    std::int16_t i = lastSeparator();
    if (i >= 0)
        remove(0, static_cast<std::int16_t>(i + 1));
}

// The empty text stays empty: a lone backslash would name the root rather than the current
// directory.
void String::addBackslash() {
    std::uint16_t n = length();
    if (n > 0 && text[n - 1] != '\\')
        tryAppend('\\');
}

void String::stripExtension() {
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            *p = '\0';
            return;
        }
    }
}

void String::stripFileName() {
    std::int16_t i = lastSeparator();
    if (i >= 0)
        text[i + 1] = '\0';
}

void String::changeExtension(const char* extension) {
    std::uint16_t n = length();
    std::uint16_t stem = 0;
    while (stem < n && text[stem] != '.') ++stem;
    String built;
    if (built.tryAppend(text, stem) && built.tryAppend('.') && built.tryAppend(extension))
        tryAssign(built.text);
}

// The last name goes under base, as a directory: base, the name and a backslash.
void String::rebaseDirectory(const char* base) {
    std::int16_t n = static_cast<std::int16_t>(length());
    std::int16_t start = static_cast<std::int16_t>(lastSeparator() + 1);
    auto name = static_cast<std::uint16_t>(n - start);
    String built(base);
    if (built.length() != HostStrlen(base))
        return;
    // The name holds no separator, so it never ends in a backslash already.
    if (built.tryAppend(text + start, name) && (name == 0 || built.tryAppend('\\')))
        tryAssign(built.text);
}

void String::shortenPath(std::int16_t maxLength) {
    if (length() <= maxLength)
        return;
    String work(*this);
    std::uint16_t before = work.length();
    if (before != length())
        return;  // no memory for the copy
    std::int16_t i = work.find("\\", 0);
    work.insert(static_cast<std::int16_t>(i + 1), ShortenMarker);
    if (work.length() != before + ShortenMarkerLength)
        return;
    i = static_cast<std::int16_t>(i + ShortenMarkerLength);
    while (work.length() > maxLength) {
        std::int16_t j = 1;
        while (work.text[i + j] != '\\' && work.text[i + j] != '\0') ++j;
        if (work.text[i + j] == '\0')
            break;  // only the last part is left
        std::uint16_t was = work.length();
        work.remove(static_cast<std::int16_t>(i + 1), j);
        if (work.length() == was)
            return;
    }
    tryAssign(work.text);
}
