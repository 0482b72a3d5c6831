// DOS error codes, as int 21h returns them with the carry flag set, and the map from errno.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint16_t DosOk = 0;
inline constexpr std::uint16_t DosErrorInvalidFunction = 1;
inline constexpr std::uint16_t DosErrorFileNotFound = 2;
inline constexpr std::uint16_t DosErrorPathNotFound = 3;
inline constexpr std::uint16_t DosErrorTooManyOpenFiles = 4;
inline constexpr std::uint16_t DosErrorAccessDenied = 5;
inline constexpr std::uint16_t DosErrorInvalidHandle = 6;
inline constexpr std::uint16_t DosErrorOutOfMemory = 8;
inline constexpr std::uint16_t DosErrorInvalidAccess = 12;  // bad open-mode bits
inline constexpr std::uint16_t DosErrorSeek = 25;
inline constexpr std::uint16_t DosErrorLockViolation = 33;
inline constexpr std::uint16_t DosErrorDiskFull = 39;
inline constexpr std::uint16_t DosErrorFileExists = 80;

// ENOENT gives 2 here; telling 2 from 3 needs the path, which DosFileOpen has.
std::uint16_t DosErrorOf(int errnum);

}  // namespace platform
