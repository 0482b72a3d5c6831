/*
 * Keeps the oldest key in slot 0: put writes at count, and get takes slot 0 and shifts the rest
 * down. Capacity stays 0 unless the array was allocated, so a queue without one counts as both
 * full and empty.
 */
#include "module/terminal/key_queue.h"

KeyQueue::KeyQueue(std::int16_t slots) : capacity(0), keys(nullptr), count(0) {
    if (slots > 0) {
        keys = static_cast<KeyCode*>(HostMalloc(static_cast<std::uint16_t>(slots * 2)));
        if (keys != nullptr)
            capacity = slots;
    }
    clear();
}

KeyQueue::~KeyQueue() {
    if (keys != nullptr)
        HostFree(keys);
}

void KeyQueue::clear() {
    for (std::int16_t i = 0; i < capacity; ++i) keys[i] = NoKey;
    count = 0;
}

std::uint8_t KeyQueue::put(KeyCode key) {
    if (key == 0 || count >= capacity)
        return 0;
    keys[count] = key;
    ++count;
    return 1;
}

std::uint8_t KeyQueue::putString(const char* text) {
    std::uint16_t n = HostStrlen(text);
    // The sum is worked out as int, so it cannot wrap at 16 bits.
    if (count + n > capacity)
        return 0;
    std::uint8_t result = 1;
    for (std::uint16_t i = 0; i < n && result == 1; ++i)
        result = put(static_cast<unsigned char>(text[i]));
    return result;
}

KeyCode KeyQueue::get() {
    if (count <= 0)
        return NoKey;
    KeyCode key = keys[0];
    // Source and target overlap, hence memmove; the slot freed at the end gets NoKey.
    HostMemmove(keys, keys + 1, static_cast<std::uint16_t>((capacity - 1) * 2));
    keys[capacity - 1] = NoKey;
    --count;
    return key;
}

KeyCode KeyQueue::peek() const {
    return count <= 0 ? NoKey : keys[0];
}
