// Companion lock files: where a file system refuses open-file-description locks, a handle holds
// its sharing markers and region locks on a small file named after the locked file's device and
// inode, in a local state directory. The files are never removed: removing a lock file races
// with another process opening it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

// Writes the state directory's path into `out` (NUL-terminated): $FILEREQ_LOCK_DIR, else
// $XDG_RUNTIME_DIR/filereq-locks, else /tmp/filereq-locks-<uid>. False when it does not fit.
bool CompanionLockDirectory(char* out, std::size_t size);

// Opens (creating the directory and the file as needed) the companion lock file of the file with
// this device and inode, read-write and close-on-exec. -1 with errno set on failure.
int OpenCompanionLock(dev_t device, ino_t inode);

}  // namespace platform
