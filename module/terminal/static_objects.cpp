#include "module/terminal/static_objects.h"

#include <new>

#include "module/terminal/ansi.h"
#include "module/terminal/key_input.h"

namespace {

constexpr std::int16_t KeyQueueCapacity = 64;

// The objects live in raw static storage and are built by the start-up table with placement
// new: the image runs no C++ static constructors. The walks never run an entry twice; the flags
// guard direct calls (tests build and stop the objects themselves) from building over a live
// object or freeing twice.
alignas(KeyInput) unsigned char keyInputStorage[sizeof(KeyInput)];
alignas(Ansi) unsigned char ansiStorage[sizeof(Ansi)];
bool keyInputBuilt = false;
bool ansiBuilt = false;

}  // namespace

KeyInput& keyInput = *reinterpret_cast<KeyInput*>(keyInputStorage);
Ansi& ansi = *reinterpret_cast<Ansi*>(ansiStorage);

void StartKeyInput() {
    if (keyInputBuilt)
        return;
    new (keyInputStorage) KeyInput(KeyQueueCapacity);
    keyInputBuilt = true;
}

void StartAnsi() {
    if (ansiBuilt)
        return;
    new (ansiStorage) Ansi();
    ansiBuilt = true;
}

void StopKeyInput() {
    if (!keyInputBuilt)
        return;
    keyInput.~KeyInput();
    keyInputBuilt = false;
}

void StopAnsi() {
    if (!ansiBuilt)
        return;
    ansi.~Ansi();
    ansiBuilt = false;
}
