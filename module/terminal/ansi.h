// One ANSI escape sequence at a time for the caller's terminal. Each operation empties the
// buffer, puts its sequence there and, with auto-flush on, sends it at once.
#pragma once

#include <cstdint>

#include "module/runtime/host_heap.h"
#include "module/strings/string.h"

class Ansi {
  public:
    FILEREQ_HOST_HEAP_OBJECT

    Ansi();
    // Only the buffer goes; nothing it holds is sent.
    ~Ansi() = default;

    void clear();
    // Sends what the buffer holds, if anything, and empties it.
    void flush();
    // Only the value 1 turns auto-flush on; it takes effect with the next operation.
    void setAutoFlush(std::uint8_t flag);

    // Each returns the buffer's text: empty after an automatic flush, else the sequence.
    // Column and row count from 1; the move is worked out from the local cursor.
    char* gotoXY(std::int16_t column, std::int16_t row);
    char* saveCursor();
    char* restoreCursor();
    // Colours 0..7, -1 for the terminal's default; attribute 1 is bold, 3 is blink.
    char* setColour(std::int16_t foreground, std::int16_t background, std::int16_t attribute1,
                    std::int16_t attribute2);
    char* clearScreen();
    char* clearToEndOfLine();

    String buffer;
    std::uint8_t autoFlush;

  private:
    char* sequence(const char* text);
    void appendFormatted(const char* text);
    char* finish();
};

// The door's one instance, built at start-up (static_objects.cpp).
extern Ansi& ansi;
