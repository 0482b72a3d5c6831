// A fixed-capacity first-in-first-out queue of 16-bit key codes.
#pragma once

#include <cstdint>

#include "module/runtime/host_heap.h"

// 1..255 are characters; cursor and editing keys are PC extended codes (scan code * 256).
using KeyCode = std::uint16_t;
// No key: what an empty queue and a key read that got nothing give, and every free slot.
inline constexpr KeyCode NoKey = 0xFFFF;

class KeyQueue {
  public:
    FILEREQ_HOST_HEAP_OBJECT

    // A queue whose array cannot be had has no slots: it refuses every key.
    explicit KeyQueue(std::int16_t capacity);
    ~KeyQueue();

    void clear();
    // 0 for the key 0 or a full queue, which store nothing.
    std::uint8_t put(KeyCode key);
    // Every character of the text, or none of them when they do not all fit.
    std::uint8_t putString(const char* text);
    KeyCode get();
    KeyCode peek() const;

    std::int16_t capacity;
    KeyCode* keys;
    std::int16_t count;  // slots from count on hold NoKey
};
