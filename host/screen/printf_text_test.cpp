#include "host/screen/printf_text.h"

#include <gtest/gtest.h>

#include <string>

namespace doorhost {
namespace {

std::string Formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = PrintfText(format, args);
    va_end(args);
    return text;
}

// Around the length a line is formatted in at once, and a text far past it.
TEST(PrintfText, AnyLengthComesOutWhole) {
    for (std::size_t length : {0UL, 1UL, 510UL, 511UL, 512UL, 513UL, 100000UL}) {
        std::string word(length, 'x');
        EXPECT_EQ(Formatted("<%s>%d", word.c_str(), 7), "<" + word + ">7") << length;
    }
}

}  // namespace
}  // namespace doorhost
