// The door's text: a NUL-terminated run of 8-bit characters in a host-heap block sized in steps
// of 16 bytes. No length is kept; it is measured from the terminator.
//
// No operation makes a text longer than MaxLength: one that would leaves the text as it was, and
// so does one that runs out of host memory half-way. A result that cannot be built whole (a
// concatenation, the joining constructor) is the empty text.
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
    // first, then second and third where they are not null; no separator goes between them.
    String(const char* first, const char* second, const char* third);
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
    void assign(std::int16_t value);
    void assign(std::int32_t value);
    void operator=(const char* source);
    void operator=(const String& other);
    void operator=(char c);
    void operator=(std::int16_t value);
    void operator=(std::int32_t value);

    void append(const char* source);
    void append(char c);
    void append(const String& other);
    String& operator+=(char c);
    String& operator+=(const char* source);
    String& operator+=(const String& other);
    String& operator+=(std::int16_t value);
    String& operator+=(std::int32_t value);

    // 1 when host service 108 finds the texts equal, else 0.
    std::int16_t operator==(const char* source) const;
    std::int16_t operator==(const String& other) const;
    // Host service 108's result, sign and all.
    std::int16_t compare(const char* source) const;
    std::int16_t compare(const String& other) const;

    void upper();
    void lower();
    // Upper-cases the first character of every word and lower-cases the rest.
    void capitalizeWords();

    void remove(std::int16_t pos, std::int16_t count);
    std::int16_t find(const char* pattern, std::uint8_t ignoreCase) const;
    // Inserts before the character at pos; a position past the end is reached with spaces.
    void insert(std::int16_t pos, const char* source);
    // count 0 takes everything from start on.
    String substring(std::int16_t start, std::int16_t count) const;
    char lastChar() const;
    // Drop the first or last character when it is c, or whatever it is when c is NUL.
    void removeFirst(char c);
    void removeLast(char c);
    void trimLeft();
    void trimRight();
    void trim();
    // Trims, then pads with spaces to `width` visible columns: mode 0 left-aligns, 1 right-aligns,
    // 2 centres. Colour codes take no column.
    void justify(std::int16_t mode, std::int16_t width);
    // Replaces matches left to right, never overlapping; maxCount 0 means all. Gives the count.
    std::int16_t replace(const char* pattern, const char* replacement, std::uint8_t ignoreCase,
                         std::int16_t maxCount);

    std::uint16_t crc16() const;
    std::uint16_t crc16Upper() const;

    // Paths. Separators are never added between joined parts.
    void join(const char* first);
    void join(const char* first, const char* second);
    void join(const char* first, const char* second, const char* third);
    void stripDirectory();
    void addBackslash();
    void stripExtension();
    void stripFileName();
    void changeExtension(const char* extension);
    void rebaseDirectory(const char* base);
    // Replaces directories after the first backslash with "...\" until the path fits; the last
    // part is never cut.
    void shortenPath(std::int16_t maxLength);

    // Size in bytes of the block that text points to; 0 while the String has no block of its
    // own (the host's heap was exhausted) and text is the shared empty text.
    std::uint16_t capacity;
    char* text;

  private:
    bool ownsBlock() const { return capacity != 0; }
    bool holds(const char* p) const;
    void adoptEmpty();
    void allocateFor(std::uint16_t n);
    // The forms of assign and append that say whether they did it; on false nothing changed.
    bool tryAssign(const char* source);
    bool tryAppend(const char* source);
    bool tryAppend(char c);
    bool tryAppend(const char* source, std::uint16_t count);
    bool tryJoin(const char* first, const char* second, const char* third);
    // Length of the text once its leading and trailing blanks were gone.
    std::uint16_t trimmedLength() const;
    std::int16_t lastSeparator() const;
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);
