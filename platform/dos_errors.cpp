#include "platform/dos_errors.h"

#include <cerrno>

namespace platform {

std::uint16_t DosErrorOf(int errnum) {
    switch (errnum) {
        case 0:
            return DosOk;
        case ENOENT:
            return DosErrorFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return DosErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return DosErrorTooManyOpenFiles;
        case EBADF:
            return DosErrorInvalidHandle;
        case ENOMEM:
            return DosErrorOutOfMemory;
        case EEXIST:
            return DosErrorFileExists;
        default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and whatever DOS has no word for;
                  // lock conflicts are the lock calls' own to map
            return DosErrorAccessDenied;
    }
}

}  // namespace platform
