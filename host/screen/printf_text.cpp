#include "host/screen/printf_text.h"

#include <cstdio>

namespace doorhost {

std::string PrintfText(const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace doorhost
