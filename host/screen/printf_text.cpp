#include "host/screen/printf_text.h"

#include <cstdio>

namespace doorhost {

std::string PrintfText(const char* format, std::va_list args) {
    // Most of the door's texts are a line: formatted once, not measured first.
    char line[512];
    std::va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format, args);
    std::string out;
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        out.assign(line, static_cast<std::size_t>(n));
    } else if (n > 0) {
        out.assign(static_cast<std::size_t>(n), '\0');
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

}  // namespace doorhost
