/*
 * Builds, sizes and edits a text held in one host-heap block, measuring its length whenever it is
 * needed. Assigning and appending make room with resize first and write only when that succeeded,
 * so a failure leaves the old text; the public forms drop the success flag that the try forms
 * return. A capacity of 0 means the text is the shared empty one, which must be neither written
 * nor freed.
 */
#include "module/strings/string.h"

namespace {

// Text of a String that could get no block: it is read, never written.
char SharedEmptyText[1] = {'\0'};

}  // namespace

void String::adoptEmpty() {
    capacity = 0;
    text = SharedEmptyText;
}

// The addresses are compared as integers because ordering pointers into unrelated blocks has no
// defined result in C++.
bool String::holds(const char* p) const {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    auto start = reinterpret_cast<std::uintptr_t>(text);
    return ownsBlock() && at >= start && at < start + capacity;
}

// A text too long for the rule gets the block of the empty text, which the caller leaves empty.
void String::allocateFor(std::uint16_t n) {
    // Done before asking for memory, so that a failed request leaves a valid empty String.
    adoptEmpty();
    std::uint16_t size = capacityFor(n > MaxLength ? 0 : n);
    char* block = static_cast<char*>(HostMalloc(size));
    if (block == nullptr)
        return;
    capacity = size;
    text = block;
    text[0] = '\0';
}

String::String() {
    allocateFor(0);
}

String::String(const char* source) {
    std::uint16_t n = HostStrlen(source);
    allocateFor(n);
    // For a text over the limit allocateFor still supplies a block, but one of a single byte, so
    // owning a block is not enough to allow the copy.
    if (n <= MaxLength && ownsBlock())
        HostStrcpy(text, source);
}

String::String(const String& other) : String(other.text) {}

String::String(char c, std::int16_t count) {
    // A negative count makes the empty text, and so does one from 32753 to 32767, which fits the
    // parameter but exceeds MaxLength.
    std::uint16_t n = count < 0 ? 0 : static_cast<std::uint16_t>(count);
    allocateFor(n);
    if (n == 0 || n > MaxLength || !ownsBlock())
        return;
    HostMemset(text, HostChar(c), n);
    text[n] = '\0';
}

String::~String() {
    if (ownsBlock())
        HostFree(text);
}

std::uint16_t String::length() const {
    return HostStrlen(text);
}

bool String::resize(std::uint16_t n) {
    if (n > MaxLength)
        return false;
    std::uint16_t wanted = capacityFor(n);
    // Going from 5 to 16 characters needs 17 bytes both times and makes no host call. A String
    // without a block never stops here, since capacityFor gives at least 1.
    if (wanted == capacity)
        return true;
    if (!ownsBlock()) {
        char* block = static_cast<char*>(HostMalloc(wanted));
        if (block == nullptr)
            return false;
        block[0] = '\0';
        capacity = wanted;
        text = block;
        return true;
    }
    // A shrinking block may lose the old terminator, so a caller that sizes below the current
    // length has to end the text itself.
    char* block = static_cast<char*>(HostRealloc(text, wanted));
    if (block == nullptr)
        return wanted < capacity;  // the old block still holds the text
    capacity = wanted;
    text = block;
    return true;
}

void String::clear() {
    // Sizing to 0 fails only when there is no block and none can be had, and then the text is
    // already the shared empty one.
    if (resize(0))
        text[0] = '\0';
}

void String::fit() {
    resize(length());
}

// A source inside this String's own block is copied out first: resizing may move the block.
bool String::tryAssign(const char* source) {
    if (holds(source)) {
        String copy(source);
        // The lengths differ when the copy found no memory and came out empty. The second call
        // cannot come back here, because the copy lies in a block of its own.
        return copy.length() == HostStrlen(source) && tryAssign(copy.text);
    }
    std::uint16_t n = HostStrlen(source);
    if (!resize(n))
        return false;
    HostMemcpy(text, source, static_cast<std::uint16_t>(n + 1));
    return true;
}

bool String::tryAppend(const char* source) {
    if (holds(source)) {
        String copy(source);
        return copy.length() == HostStrlen(source) && tryAppend(copy.text);
    }
    std::uint16_t n = length();
    std::uint16_t m = HostStrlen(source);
    // The sum is formed in int, so two long texts cannot wrap round 16 bits and slip under the
    // limit.
    if (n + m > MaxLength || !resize(static_cast<std::uint16_t>(n + m)))
        return false;
    HostMemcpy(text + n, source, static_cast<std::uint16_t>(m + 1));
    return true;
}

// The first `count` characters of a text in another block.
bool String::tryAppend(const char* source, std::uint16_t count) {
    std::uint16_t n = length();
    if (n + count > MaxLength || !resize(static_cast<std::uint16_t>(n + count)))
        return false;
    if (count > 0)
        HostMemcpy(text + n, source, count);
    text[n + count] = '\0';
    return true;
}

bool String::tryAppend(char c) {
    std::uint16_t n = length();
    if (!resize(static_cast<std::uint16_t>(n + 1)))
        return false;
    text[n] = c;
    text[n + 1] = '\0';
    return true;
}

void String::assign(const char* source) {
    tryAssign(source);
}

void String::assign(const String& other) {
    tryAssign(other.text);
}

void String::assign(char c) {
    if (!resize(1))
        return;
    text[0] = c;
    text[1] = '\0';
}

void String::operator=(const char* source) {
    tryAssign(source);
}

void String::operator=(const String& other) {
    String copy(other);
    if (copy.length() != other.length())
        return;  // no memory for the copy
    tryAssign(copy.text);
}

void String::operator=(char c) {
    assign(c);
}

void String::append(const char* source) {
    tryAppend(source);
}

void String::append(char c) {
    tryAppend(c);
}

void String::append(const String& other) {
    tryAppend(other.text);
}

String& String::operator+=(char c) {
    tryAppend(c);
    return *this;
}

String& String::operator+=(const char* source) {
    tryAppend(source);
    return *this;
}

String& String::operator+=(const String& other) {
    tryAppend(other.text);
    return *this;
}

void String::upper() {
    if (ownsBlock())
        HostStrupr(text);
}

// Removing 2 characters at 1 from "abcd" keeps "a" and then "d". A count of 0 drops everything
// from pos on. The result is built apart and assigned last, so running out of memory leaves the
// text whole.
void String::remove(std::int16_t pos, std::int16_t count) {
    std::int16_t n = static_cast<std::int16_t>(length());
    if (pos < 0 || pos > n || count < 0)
        return;
    String kept;
    bool built = kept.tryAppend(text, static_cast<std::uint16_t>(pos));
    if (built && count != 0 && pos + count < n)
        built = kept.tryAppend(text + pos + count, static_cast<std::uint16_t>(n - pos - count));
    if (built)
        tryAssign(kept.text);
}

std::int16_t String::find(const char* pattern, std::uint8_t ignoreCase) const {
    std::uint16_t m = HostStrlen(pattern);
    // Counts the possible starting places: 3 for two characters in "abcd". It is signed because a
    // pattern longer than the text makes it zero or negative, and the loop is then skipped.
    std::int32_t limit = static_cast<std::int32_t>(length()) - m + 1;
    for (std::int32_t i = 0; i < limit; ++i) {
        std::int16_t result =
            ignoreCase ? HostStrnicmp(text + i, pattern, m) : HostStrncmp(text + i, pattern, m);
        if (result == 0)
            return static_cast<std::int16_t>(i);
    }
    return -1;
}
