// Concatenation into a new String; the operands stay as they are.
#include "module/strings/string.h"

namespace {

// A result that cannot be built whole, over the length limit or out of memory, is empty.
String Joined(const char* a, const char* b) {
    String result(a);
    std::uint32_t wanted = static_cast<std::uint32_t>(HostStrlen(a)) + HostStrlen(b);
    result += b;
    if (result.length() != wanted)
        result.clear();
    return result;
}

}  // namespace

String operator+(const String& a, const String& b) {
    return Joined(a.text, b.text);
}

String operator+(const String& a, const char* b) {
    return Joined(a.text, b);
}

String operator+(const char* a, const String& b) {
    return Joined(a, b.text);
}
