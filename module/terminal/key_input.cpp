#include "module/terminal/key_input.h"

#include "module/strings/string.h"
#include "platform/clock.h"

namespace {

constexpr std::uint8_t Escape = 0x1B;
constexpr std::int16_t SequenceTicks = 2;  // the wait for each character after ESC

struct FinalCharacter {
    char final;
    KeyCode key;
};

// ESC [ and one of these; nothing else is decoded.
constexpr FinalCharacter FinalCharacters[] = {
    {'A', KeyUp}, {'B', KeyDown}, {'C', KeyRight}, {'D', KeyLeft}, {'H', KeyHome}, {'K', KeyEnd},
};

constexpr KeyCode EditingKeys[] = {
    KeyHome, KeyUp, KeyLeft, KeyRight, KeyEnd, KeyDown, KeyInsert, KeyDelete,
};

// A queue that could not be built takes nothing and gives nothing.
std::uint8_t PutInto(KeyQueue* queue, KeyCode key) {
    return queue != nullptr ? queue->put(key) : 0;
}
KeyCode TakeFrom(KeyQueue* queue) {
    return queue != nullptr ? queue->get() : NoKey;
}
KeyCode PeekAt(const KeyQueue* queue) {
    return queue != nullptr ? queue->peek() : NoKey;
}
bool CanHoldKeys(const KeyQueue* queue) {
    return queue != nullptr && queue->capacity > 0;
}

}  // namespace

KeyInput::KeyInput(std::int16_t capacity)
    : directQueue(new KeyQueue(capacity)),
      decodedQueue(new KeyQueue(capacity)),
      lastWasDecoded(0) {}

KeyInput::~KeyInput() {
    if (directQueue != nullptr)
        delete directQueue;
    if (decodedQueue != nullptr)
        delete decodedQueue;
}

std::uint8_t KeyInput::waitChar(std::int16_t ticks) {
    // After each character from 179 the host is asked 187 once, then told 211, before the next
    // poll.
    auto c = static_cast<std::uint8_t>(HostPollKey());
    std::uint32_t start = platform::BiosTickCount();
    if (c != 0 && HostKeyTest() == 0) {
        HostKeyTaken();
        PutInto(directQueue, c);
        c = 0;
    }
    auto limit = static_cast<std::uint32_t>(static_cast<std::int32_t>(ticks));
    // Unsigned: a counter reset at midnight ends the wait.
    while (c == 0 && platform::BiosTickCount() - start < limit) {
        auto polled = static_cast<std::uint8_t>(HostPollKey());
        if (polled == 0)
            continue;
        if (HostKeyTest() != 0) {
            c = polled;
        } else {
            HostKeyTaken();
            PutInto(directQueue, polled);
        }
    }
    if (c != 0)
        HostKeyTaken();
    return c;
}

void KeyInput::decodeInput() {
    // put(0) stores nothing, so a wait that ran out adds nothing.
    std::uint8_t c = waitChar(0);
    if (c != Escape) {
        PutInto(decodedQueue, c);
        return;
    }
    c = waitChar(SequenceTicks);
    if (c != '[') {
        PutInto(decodedQueue, Escape);
        PutInto(decodedQueue, c);
        return;
    }
    c = waitChar(SequenceTicks);
    for (const FinalCharacter& entry : FinalCharacters) {
        if (c == static_cast<std::uint8_t>(entry.final)) {
            PutInto(decodedQueue, entry.key);
            return;
        }
    }
    PutInto(decodedQueue, Escape);
    PutInto(decodedQueue, '[');
    PutInto(decodedQueue, c);
}

KeyCode KeyInput::get() {
    KeyCode key = TakeFrom(directQueue);
    lastWasDecoded = 0;
    if (key == NoKey) {
        key = TakeFrom(decodedQueue);
        lastWasDecoded = 1;
    }
    // What the host has now is only queued, for a later call.
    if (key == NoKey)
        decodeInput();
    return key;
}

KeyCode KeyInput::peek() {
    KeyCode key = PeekAt(directQueue);
    if (key == NoKey)
        key = PeekAt(decodedQueue);
    if (key == NoKey)
        decodeInput();
    return key;
}

std::uint8_t KeyInput::waitForKey(const char* keys) {
    String set(keys);
    // Without its queues or the set this would wait for a key it can never see.
    if (!CanHoldKeys(directQueue) || !CanHoldKeys(decodedQueue) || set.length() != HostStrlen(keys))
        return 0;
    set.upper();
    std::uint8_t result = 0xFF;
    while (result == 0xFF) {
        KeyCode key = get();
        if (key < 1 || key > 255)
            continue;
        const char one[2] = {static_cast<char>(key), '\0'};
        std::int16_t at = set.find(one, 1);
        if (at >= 0)
            result = static_cast<std::uint8_t>(set.text[at]);
    }
    return result;
}

std::int16_t pushEditingKey(KeyCode key) {
    for (KeyCode editing : EditingKeys) {
        if (key == editing) {
            PutInto(keyInput.directQueue, key);
            return 1;
        }
    }
    return 0;
}
