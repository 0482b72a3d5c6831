/*
 * Answers small questions about the caller and the local PC from the host's records and the BIOS
 * data, and shows the Enter prompt. pressEnter uses ansiCapable to choose between placing the
 * prompt through ansi and starting a new line, then leaves the wait to keyInput.
 */
#include "module/terminal/prompts.h"

#include "module/runtime/host_services.h"
#include "module/terminal/ansi.h"
#include "module/terminal/key_input.h"
#include "platform/bios.h"

namespace {

// 26 blanks, then the prompt in the host's colour codes 7 and 4.
constexpr char EnterPrompt[] =
    "                          \x07"
    "Press [\x04"
    "ENTER\x07"
    "]  to continue.";
// This makes 56 characters without the ending zero. The literal is split after \x04 because the E
// of ENTER is a hex digit and would join the escape.
static_assert(sizeof EnterPrompt - 1 == 26 + 1 + 7 + 1 + 5 + 1 + 1 + 2 + 12);

constexpr std::uint8_t AllToggles = 0xF0;
constexpr std::uint16_t FewestScreenRows = 24;

// The host's records are laid out as on the PC: little-endian words.
std::uint16_t ReadWord(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// Without a user record each word reads as 0, which means no ANSI and a screen length of 0.
std::uint16_t UserRecordWord(std::size_t offset) {
    const std::uint8_t* record = HostVariables.CurrentUser;
    return record != nullptr ? ReadWord(record + offset) : 0;
}

}  // namespace

std::uint8_t ansiCapable() {
    return (UserRecordWord(UserRecordTerminalFlags) & TerminalFlagsAnsi) != 0 ? 1 : 0;
}

void pressEnter(std::int16_t row) {
    if (row != 0) {
        if (row != -1 && ansiCapable()) {
            ansi.gotoXY(1, row);
        } else {
            HostPrintf("\n");
        }
        HostPrintf(EnterPrompt);
    }
    keyInput.waitForKey("\r");
}

std::uint16_t screenRows() {
    std::uint16_t local = platform::BiosScreenRowsMinusOne();
    if (local < FewestScreenRows)
        local = FewestScreenRows;
    std::uint16_t caller = UserRecordWord(UserRecordScreenLength);
    return caller < local ? caller : local;
}

std::uint8_t allTogglesOn() {
    return (platform::BiosKeyboardFlags() & AllToggles) == AllToggles ? 1 : 0;
}

std::int16_t findEntryAtOrBelow(std::uint16_t value) {
    const std::uint8_t* table = HostVariables.recordTable;
    std::int16_t count = table != nullptr ? HostVariables.recordCount : 0;
    std::int16_t exact = -1;
    std::int16_t below = -1;
    std::uint16_t belowNumber = 0;
    for (std::int16_t i = 0; i < count; ++i) {
        std::uint16_t number = ReadWord(table + i * HostRecordSize);
        // A later equal number replaces exact, so the last one wins, while the strict comparison
        // keeps the first of equal lower ones: 15, 15, 10 for the value 20 gives index 0.
        if (number == value) {
            exact = i;
        } else if (static_cast<std::int16_t>(number) >= 0 && number < value &&
                   (below == -1 || number > belowNumber)) {
            below = i;
            belowNumber = number;
        }
    }
    return exact != -1 ? exact : below;
}
