// Trimming blanks and justifying to a visible width.
#include "module/strings/char_sets.h"
#include "module/strings/string.h"

namespace {

// Never asked about the terminator: strchr would find the set's own.
bool IsBlank(char c) {
    return HostStrchr(WhitespaceSet, HostChar(c)) != nullptr;
}

}  // namespace

std::uint16_t String::trimmedLength() const {
    std::uint16_t end = length();
    std::uint16_t start = 0;
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return static_cast<std::uint16_t>(end - start);
}

void String::trimLeft() {
    std::uint16_t n = length();
    std::uint16_t k = 0;
    while (k < n && IsBlank(text[k])) ++k;
    if (k > 0)
        HostMemmove(text, text + k, static_cast<std::uint16_t>(n - k + 1));
    fit();
}

void String::trimRight() {
    std::uint16_t n = length();
    for (; n > 0 && IsBlank(text[n - 1]); --n) text[n - 1] = '\0';
    fit();
}

void String::trim() {
    trimLeft();
    trimRight();
}

// The blanks that trimming removes are not made up for: the width counts the text as it came.
void String::justify(std::int16_t mode, std::int16_t width) {
    std::int32_t visible = length() - CountColourCodes(text);
    std::int32_t d = (width == 0 ? visible : width) - visible;
    if (d <= 0 || mode < 0 || mode > 2) {
        trim();
        return;
    }
    std::uint16_t kept = trimmedLength();
    if (kept + d > MaxLength)
        return;
    String trimmed(*this);
    trimmed.trim();
    if (trimmed.length() != kept)
        return;  // no memory for the copy
    std::int16_t left = static_cast<std::int16_t>(mode == 0 ? 0 : mode == 1 ? d : d / 2);
    String result = String(' ', left) + trimmed + String(' ', static_cast<std::int16_t>(d - left));
    if (result.length() == kept + d)
        tryAssign(result.text);
}
