// The two BIOS data bytes the door reads. Without a PC the host hands their values over.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint8_t DefaultScreenRowsMinusOne = 24;

std::uint8_t BiosKeyboardFlags();       // 0040:0017
std::uint8_t BiosScreenRowsMinusOne();  // 0040:0084
void SetBiosData(std::uint8_t keyboardFlags, std::uint8_t screenRowsMinusOne);

}  // namespace platform
