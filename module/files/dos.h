// The DOS file-handle calls the door makes, one wrapper each, and the error word they leave.
#pragma once

#include <cstdint>

// 0 after a call DOS answered with success, else its error code. DosClose leaves it alone.
extern std::uint16_t DosLastError;

inline constexpr std::uint16_t DosErrorFileNotFound = 2;
inline constexpr std::uint16_t DosErrorPathNotFound = 3;
inline constexpr std::uint16_t DosErrorAccessDenied = 5;
inline constexpr std::uint16_t DosErrorLockViolation = 33;
// Not a code DOS gives for a write: File sets it when a buffered write reached the disk short.
inline constexpr std::uint16_t DosErrorDiskFull = 39;

// The low byte of `mode` is the DOS open-mode byte; the high byte is ignored.
std::int16_t DosOpen(const char* path, std::uint16_t mode);
std::int16_t DosCreate(const char* path);
void DosClose(std::int16_t handle);
std::uint16_t DosRead(std::int16_t handle, void* buffer, std::uint16_t count);
std::uint16_t DosWrite(std::int16_t handle, const void* buffer, std::uint16_t count);
std::int32_t DosSeek(std::int16_t handle, std::int32_t position, std::uint16_t origin);
std::int16_t DosLock(std::int16_t handle, std::int32_t offset, std::int32_t length);
std::int16_t DosUnlock(std::int16_t handle, std::int32_t offset, std::int32_t length);
