#include "module/files/dos.h"

#include "platform/dos_files.h"

constinit std::uint16_t DosLastError = 0;

std::int16_t DosOpen(const char* path, std::uint16_t mode) {
    return platform::DosFileOpen(path, static_cast<std::uint8_t>(mode & 0xFF), DosLastError);
}

std::int16_t DosCreate(const char* path) {
    return platform::DosFileCreate(path, DosLastError);
}

void DosClose(std::int16_t handle) {
    platform::DosFileClose(handle);
}

std::uint16_t DosRead(std::int16_t handle, void* buffer, std::uint16_t count) {
    return platform::DosFileRead(handle, buffer, count, DosLastError);
}

std::uint16_t DosWrite(std::int16_t handle, const void* buffer, std::uint16_t count) {
    return platform::DosFileWrite(handle, buffer, count, DosLastError);
}

std::int32_t DosSeek(std::int16_t handle, std::int32_t position, std::uint16_t origin) {
    return static_cast<std::int32_t>(
        platform::DosFileSeek(handle, static_cast<std::uint32_t>(position),
                              static_cast<std::uint8_t>(origin & 0xFF), DosLastError));
}

std::int16_t DosLock(std::int16_t handle, std::int32_t offset, std::int32_t length) {
    return platform::DosFileLock(handle, static_cast<std::uint32_t>(offset),
                                 static_cast<std::uint32_t>(length), DosLastError)
               ? 1
               : 0;
}

std::int16_t DosUnlock(std::int16_t handle, std::int32_t offset, std::int32_t length) {
    return platform::DosFileUnlock(handle, static_cast<std::uint32_t>(offset),
                                   static_cast<std::uint32_t>(length), DosLastError)
               ? 1
               : 0;
}
