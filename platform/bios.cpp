/*
 * Holds both bytes in process-wide variables that SetBiosData replaces together; until then
 * readers get no keyboard flags and 24, a 25-row screen.
 */
#include "platform/bios.h"

namespace platform {
namespace {
constinit std::uint8_t keyboardFlags = 0;
constinit std::uint8_t screenRowsMinusOne = DefaultScreenRowsMinusOne;
}  // namespace

std::uint8_t BiosKeyboardFlags() {
    return keyboardFlags;
}
std::uint8_t BiosScreenRowsMinusOne() {
    return screenRowsMinusOne;
}

void SetBiosData(std::uint8_t flags, std::uint8_t rowsMinusOne) {
    keyboardFlags = flags;
    screenRowsMinusOne = rowsMinusOne;
}

}  // namespace platform
