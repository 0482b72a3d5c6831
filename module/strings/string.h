// The door's text: a NUL-terminated run of 8-bit characters in a host-heap block sized in steps
// of 16 bytes. No length is kept; it is measured from the terminator.
#pragma once

#include <cstdint>

#include "module/runtime/host_heap.h"

class String {
public:
    FILEREQ_HOST_HEAP_OBJECT

    // The longest text a 16-bit capacity can hold by the 16-byte rule.
    static constexpr std::uint16_t MaxLength = 32752;

    // ((n + 15) / 16) * 16 + 1: 0 gives 1, 1..16 give 17, 17..32 give 33.
    static constexpr std::uint16_t capacityFor(std::uint16_t n) {
        return static_cast<std::uint16_t>((n + 15) / 16 * 16 + 1);
    }

    String();
    explicit String(const char* source);
    String(const String& other);
    String(char c, std::int16_t count);
    ~String();

    std::uint16_t length() const;
    // Sizes the block for n characters. Fails, changing nothing, beyond MaxLength or when the
    // host has no memory for a larger block; a block that cannot shrink is kept as it is.
    bool resize(std::uint16_t n);
    void clear();
    void fit();

    void assign(const char* source);
    void assign(const String& other);
    void assign(char c);
    void operator=(const char* source);
    void operator=(const String& other);
    void operator=(char c);

    void append(const char* source);
    void append(char c);
    void append(const String& other);
    String& operator+=(char c);
    String& operator+=(const char* source);
    String& operator+=(const String& other);

    void upper();
    void remove(std::int16_t pos, std::int16_t count);
    std::int16_t find(const char* pattern, std::uint8_t ignoreCase) const;

    // Size in bytes of the block that text points to; 0 while the String has no block of its
    // own (the host's heap was exhausted) and text is the shared empty text.
    std::uint16_t capacity;
    char* text;

private:
    bool ownsBlock() const { return capacity != 0; }
    void adoptEmpty();
};
