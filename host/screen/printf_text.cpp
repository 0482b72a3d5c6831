#include "host/screen/printf_text.h"

#include <cstdio>

namespace doorhost {

std::string PrintfText(const char* format, std::va_list args) {
    // Most of the door's texts are a line: formatted once, not measured first.
    char line[512];
    std::va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof line)
        return std::string(line, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace doorhost
