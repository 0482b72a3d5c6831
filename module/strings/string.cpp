#include "module/strings/string.h"

namespace {

// Text of a String that could get no block: it is read, never written.
char SharedEmptyText[1] = {'\0'};

char* AllocateBlock(std::uint16_t size) { return static_cast<char*>(HostMalloc(size)); }

}  // namespace

void String::adoptEmpty() {
    capacity = 0;
    text = SharedEmptyText;
}

String::String() {
    adoptEmpty();
    if (char* block = AllocateBlock(1)) {
        capacity = 1;
        text = block;
        text[0] = '\0';
    }
}

String::String(const char* source) : String() {
    std::uint16_t n = HostStrlen(source);
    if (n > MaxLength || !resize(n)) return;
    HostStrcpy(text, source);
}

String::String(const String& other) : String(other.text) {}

String::String(char c, std::int16_t count) : String() {
    if (count <= 0 || count > static_cast<std::int16_t>(MaxLength) ||
        !resize(static_cast<std::uint16_t>(count)))
        return;
    HostMemset(text, HostChar(c), static_cast<std::uint16_t>(count));
    text[count] = '\0';
}

String::~String() {
    if (ownsBlock()) HostFree(text);
}

std::uint16_t String::length() const { return HostStrlen(text); }

bool String::resize(std::uint16_t n) {
    if (n > MaxLength) return false;
    std::uint16_t wanted = capacityFor(n);
    if (wanted == capacity) return true;
    if (!ownsBlock()) {
        char* block = AllocateBlock(wanted);
        if (block == nullptr) return false;
        block[0] = '\0';
        capacity = wanted;
        text = block;
        return true;
    }
    char* block = static_cast<char*>(HostRealloc(text, wanted));
    if (block == nullptr) return wanted < capacity;  // the old block still holds the text
    capacity = wanted;
    text = block;
    return true;
}

void String::clear() {
    if (resize(0)) text[0] = '\0';
}

void String::fit() { resize(length()); }

void String::assign(const char* source) {
    std::uint16_t n = HostStrlen(source);
    if (!resize(n)) return;
    HostMemcpy(text, source, static_cast<std::uint16_t>(n + 1));
}

void String::assign(const String& other) { assign(other.text); }

void String::assign(char c) {
    if (!resize(1)) return;
    text[0] = c;
    text[1] = '\0';
}

void String::operator=(const char* source) { assign(source); }

void String::operator=(const String& other) {
    String copy(other);
    if (copy.length() != other.length()) return;  // no memory for the copy
    assign(copy.text);
}

void String::operator=(char c) { assign(c); }

void String::append(const char* source) {
    std::uint16_t n = length();
    std::uint16_t m = HostStrlen(source);
    if (n + m > MaxLength || !resize(static_cast<std::uint16_t>(n + m))) return;
    HostMemcpy(text + n, source, static_cast<std::uint16_t>(m + 1));
}

void String::append(char c) {
    std::uint16_t n = length();
    if (!resize(static_cast<std::uint16_t>(n + 1))) return;
    text[n] = c;
    text[n + 1] = '\0';
}

void String::append(const String& other) { append(other.text); }

String& String::operator+=(char c) {
    append(c);
    return *this;
}

String& String::operator+=(const char* source) {
    append(source);
    return *this;
}

String& String::operator+=(const String& other) {
    append(other);
    return *this;
}

void String::upper() {
    if (ownsBlock()) HostStrupr(text);
}

void String::remove(std::int16_t pos, std::int16_t count) {
    std::int16_t n = static_cast<std::int16_t>(length());
    if (pos < 0 || pos > n || count < 0) return;
    String kept;
    for (std::int16_t i = 0; i < pos; ++i) kept += text[i];
    std::int16_t expected = pos;
    if (count != 0) {
        for (std::int32_t i = pos + count; i < n; ++i) kept += text[i];
        if (pos + count < n) expected = static_cast<std::int16_t>(n - count);
    }
    if (kept.length() != static_cast<std::uint16_t>(expected)) return;  // ran out of memory
    assign(kept.text);
}

std::int16_t String::find(const char* pattern, std::uint8_t ignoreCase) const {
    std::uint16_t m = HostStrlen(pattern);
    std::int32_t limit = static_cast<std::int32_t>(length()) - m + 1;
    for (std::int32_t i = 0; i < limit; ++i) {
        std::int16_t result = ignoreCase ? HostStrnicmp(text + i, pattern, m)
                                         : HostStrncmp(text + i, pattern, m);
        if (result == 0) return static_cast<std::int16_t>(i);
    }
    return -1;
}
