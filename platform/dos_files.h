// The DOS file-handle functions (int 21h 3Ch-42h, 5Ch) over POSIX descriptors: handles from 5,
// sharing modes held across processes, region locks with DOS semantics, DOS error codes.
// Like DOS, it keeps fixed tables and allocates nothing. Paths are POSIX paths.
//
// Sharing modes are held as open-file-description locks on marker spans far above any 32-bit
// offset. Where the file system refuses such locks, the markers and region locks go to a
// companion lock file named after the file's device and inode, in the directory named by
// $FILEREQ_LOCK_DIR, else $XDG_RUNTIME_DIR/filereq-locks, else /tmp/filereq-locks-<uid>.
// Processes that share files must agree on that directory.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int16_t FirstDosHandle = 5;
inline constexpr int MaxOpenHandles = 32;       // more open at once: error 4
inline constexpr int MaxRegionsPerHandle = 16;  // more regions on one handle: error 33

// The open-mode byte.
inline constexpr std::uint8_t DosAccessRead = 0;
inline constexpr std::uint8_t DosAccessWrite = 1;
inline constexpr std::uint8_t DosAccessReadWrite = 2;
inline constexpr std::uint8_t DosShareCompat = 0x00;  // held as deny-all against other opens
inline constexpr std::uint8_t DosShareDenyAll = 0x10;
inline constexpr std::uint8_t DosShareDenyWrite = 0x20;
inline constexpr std::uint8_t DosShareDenyRead = 0x30;
inline constexpr std::uint8_t DosShareDenyNone = 0x40;
inline constexpr std::uint8_t DosNoInherit = 0x80;  // every handle is close-on-exec anyway

inline constexpr const char* LockDirectoryVariable = "FILEREQ_LOCK_DIR";

// Each function leaves a DOS error code in `error`: 0 on success.

// 3Dh: -1 on failure.
std::int16_t DosFileOpen(const char* path, std::uint8_t mode, std::uint16_t& error);
// 3Ch: creates or truncates, read-write in compatibility mode; -1 on failure. An existing file
// is truncated only once the sharing check has passed.
std::int16_t DosFileCreate(const char* path, std::uint16_t& error);
// 3Eh: releases the handle's sharing mode and region locks.
void DosFileClose(std::int16_t handle);
// 3Fh: bytes read, 0 at the end, 0xFFFF on failure.
std::uint16_t DosFileRead(std::int16_t handle, void* buffer, std::uint16_t count,
                          std::uint16_t& error);
// 40h: bytes written, 0xFFFF on failure. A full disk gives a short count and no error; a count
// of 0 sets the file's length to the current position.
std::uint16_t DosFileWrite(std::int16_t handle, const void* buffer, std::uint16_t count,
                           std::uint16_t& error);
// 42h: origin 0 takes `position` unsigned, 1 and 2 signed. 0xFFFFFFFF on failure; a target
// before the start or past 0xFFFFFFFE gives error 25.
std::uint32_t DosFileSeek(std::int16_t handle, std::uint32_t position, std::uint8_t origin,
                          std::uint16_t& error);
// 5Ch: exclusive regions, even on a read-only handle. Overlapping one's own region, or
// unlocking anything but a region held exactly, gives 33 as meeting another's lock does.
bool DosFileLock(std::int16_t handle, std::uint32_t offset, std::uint32_t length,
                 std::uint16_t& error);
bool DosFileUnlock(std::int16_t handle, std::uint32_t offset, std::uint32_t length,
                   std::uint16_t& error);

// True when the handle's locks are held in a companion lock file.
bool DosFileUsesCompanion(std::int16_t handle);

}  // namespace platform
