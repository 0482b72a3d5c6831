#include "module/files/c_strings.h"

#include <cstdint>

#include "module/runtime/host_services.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
}  // namespace

void StripNewline(char* s) {
    std::uint16_t n = HostStrlen(s);
    if (n > 0 && s[n - 1] == '\n')
        s[n - 1] = '\0';
}

void TrimLeft(char* s) {
    char* p = s;
    while (*p != '\0' && IsBlank(*p)) ++p;
    if (p == s)
        return;
    char* d = s;
    while (*p != '\0') *d++ = *p++;
    *d = '\0';
}

void TrimRight(char* s) {
    std::uint16_t n = HostStrlen(s);
    while (n > 0 && IsBlank(s[n - 1])) s[--n] = '\0';
}

void Trim(char* s) {
    TrimLeft(s);
    TrimRight(s);
}

void FromLengthPrefixed(char* s) {
    std::uint8_t n = static_cast<std::uint8_t>(s[0]);
    HostMemmove(s, s + 1, n);
    s[n] = '\0';
}

void ToLengthPrefixed(char* s) {
    std::uint16_t n = HostStrlen(s);
    HostMemmove(s + 1, s, n);
    s[0] = static_cast<char>(n & 0xFF);
}

void AddBackslash(char* s) {
    StripNewline(s);
    TrimRight(s);
    std::uint16_t n = HostStrlen(s);
    if (n == 0)
        return;  // nothing to end; never look before the first character
    if (s[n - 1] != '\\')
        HostStrcat(s, "\\");
}
