// Numbers as text. The 16-bit forms widen with their sign and leave the work to the 32-bit ones.
#include "module/strings/string.h"

namespace {

// A sign, ten digits and the terminator.
constexpr int NumberTextSize = 12;

}  // namespace

void String::assign(std::int16_t value) {
    assign(static_cast<std::int32_t>(value));
}

// "%ld" takes a long; natively that is wider than 32 bits, so the value is widened to it.
void String::assign(std::int32_t value) {
    tryAssign(HostFormat("%ld", static_cast<long>(value)));
}

void String::operator=(std::int16_t value) {
    assign(static_cast<std::int32_t>(value));
}

void String::operator=(std::int32_t value) {
    assign(value);
}

String& String::operator+=(std::int16_t value) {
    return *this += static_cast<std::int32_t>(value);
}

String& String::operator+=(std::int32_t value) {
    char digits[NumberTextSize];
    HostSprintf(digits, "%ld", static_cast<long>(value));
    tryAppend(digits);
    return *this;
}
