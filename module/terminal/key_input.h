// The caller's keys: polled from the host, ANSI cursor-key sequences decoded into PC extended
// codes, and buffered in two queues.
#pragma once

#include <cstdint>

#include "module/runtime/host_heap.h"
#include "module/terminal/key_queue.h"

inline constexpr KeyCode KeyHome = 0x4700;
inline constexpr KeyCode KeyUp = 0x4800;
inline constexpr KeyCode KeyPageUp = 0x4900;
inline constexpr KeyCode KeyLeft = 0x4B00;
inline constexpr KeyCode KeyRight = 0x4D00;
inline constexpr KeyCode KeyEnd = 0x4F00;
inline constexpr KeyCode KeyDown = 0x5000;
inline constexpr KeyCode KeyPageDown = 0x5100;
inline constexpr KeyCode KeyInsert = 0x5200;
inline constexpr KeyCode KeyDelete = 0x5300;

class KeyInput {
  public:
    FILEREQ_HOST_HEAP_OBJECT

    explicit KeyInput(std::int16_t capacity);
    ~KeyInput();

    // Waits up to `ticks` BIOS ticks (0: one poll) for a character the host says needs
    // decoding; characters that need none are queued as ready keys meanwhile. 0 for none.
    std::uint8_t waitChar(std::int16_t ticks);
    // Takes at most one character or escape sequence from the host into the decoded queue.
    void decodeInput();
    // The next key, NoKey when none is ready; never waits.
    KeyCode get();
    KeyCode peek();
    std::uint8_t wasDecoded() const { return lastWasDecoded; }
    // Waits for a character of `keys`, either case, and returns the set's upper-case form.
    // Returns 0 at once when it could never see one: a queue or the copy of the set is missing.
    std::uint8_t waitForKey(const char* keys);

    KeyQueue* directQueue;   // keys that need no decoding
    KeyQueue* decodedQueue;  // what the decoder made
    std::uint8_t lastWasDecoded;
};

// Puts an extended cursor or editing key (Page Up and Page Down are none) into the direct
// queue of keyInput: 1, even when the queue is full; 0 for any other key.
std::int16_t pushEditingKey(KeyCode key);

// The door's one instance, queues of 64, built at start-up (static_objects.cpp).
extern KeyInput& keyInput;
