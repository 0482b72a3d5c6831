#include "platform/file_system.h"

#include <unistd.h>

namespace platform {
namespace {

int SysOpen(void*, const char* path, int flags, mode_t permissions) {
    return ::open(path, flags, permissions);
}
int SysClose(void*, int fd) {
    return ::close(fd);
}
ssize_t SysRead(void*, int fd, void* buffer, size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t SysWrite(void*, int fd, const void* buffer, size_t count) {
    return ::write(fd, buffer, count);
}
off_t SysLseek(void*, int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int SysFtruncate(void*, int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int SysFstat(void*, int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int SysStat(void*, const char* path, struct stat* info) {
    return ::stat(path, info);
}
int SysLock(void*, int fd, int command, struct flock* region) {
    return ::fcntl(fd, command, region);
}

constinit const FileSystem System{SysOpen,      SysClose, SysRead, SysWrite, SysLseek,
                                  SysFtruncate, SysFstat, SysStat, SysLock,  nullptr};
constinit const FileSystem* current = &System;

}  // namespace

const FileSystem& SystemFileSystem() {
    return System;
}

void SetFileSystem(const FileSystem* fileSystem) {
    current = fileSystem ? fileSystem : &System;
}

const FileSystem& CurrentFileSystem() {
    return *current;
}

}  // namespace platform
