// Comparison through host service 108, which decides whether case counts.
#include "module/strings/string.h"

std::int16_t String::operator==(const char* source) const {
    return HostCompare(text, source) == 0 ? 1 : 0;
}

std::int16_t String::operator==(const String& other) const {
    return *this == other.text;
}

std::int16_t String::compare(const char* source) const {
    return HostCompare(text, source);
}

std::int16_t String::compare(const String& other) const {
    return compare(other.text);
}
