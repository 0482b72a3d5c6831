#include "module/files/file.h"

#include <cstdarg>
#include <type_traits>

#include "module/files/dos.h"
#include "module/files/wait_tick.h"
#include "module/runtime/host_services.h"

namespace {
constexpr char CarriageReturn = 0x0D;
constexpr char LineFeed = 0x0A;
constexpr char EndOfText = 0x1A;                // ^Z
constexpr std::uint16_t OpenModeMask = 0x00F3;  // the DOS byte without bits 2 and 3
constexpr std::uint16_t PrintfSlack = 1024;
}  // namespace

File::File() : eof(0), lastError(0), lineTruncated(0) {
    reset();
}

File::File(const char* path, std::uint16_t openMode, std::uint16_t wantedSize)
    : eof(0), lastError(0), lineTruncated(0) {
    reset();
    open(path, openMode, wantedSize);
}

File::~File() {
    close();
}

void File::reset() {
    handle = -1;
    buffer = nullptr;
    bufferPtr = nullptr;
    bufferSize = 0;
    bufferCount = 0;
    bufferFilePos = 0;
    mode = 0;
    bufferState = BufferIdle;
}

bool File::open(const char* path, std::uint16_t openMode, std::uint16_t wantedSize) {
    if (handle > 0)
        return false;
    reset();
    begin();
    mode = openMode;
    if ((mode & 0x0070) == 0)
        mode |= FileDenyNone;

    bool truncating = false;  // a read-write create: always made anew below
    if (mode & FileCreate) {
        if ((mode & 0x0003) == FileReadWrite) {
            mode = static_cast<std::uint16_t>((mode | FileCreateIfMissing) & ~FileCreate);
            truncating = true;
        } else {
            handle = DosCreate(path);
            mode = static_cast<std::uint16_t>((mode & 0xFF00) | FileWriteOnly);
        }
    } else {
        std::int32_t start = HostTime(nullptr);
        for (;;) {
            handle = DosOpen(path, mode & OpenModeMask);
            if (handle > 0 || DosLastError != DosErrorAccessDenied)
                break;
            WaitTick();
            if (HostTime(nullptr) - start >= FileOpenRetrySeconds)
                break;
        }
    }

    // Only a file that is missing is created: one that exists but could not be opened (a bad
    // mode, a sharing conflict) keeps its contents.
    if (handle < 0 && (mode & FileCreateIfMissing) &&
        (truncating || DosLastError == DosErrorFileNotFound)) {
        std::int16_t created = DosCreate(path);
        if (created >= 0) {
            DosClose(created);
            handle = DosOpen(path, mode & OpenModeMask);
        }
    }
    if (handle < 0) {
        lastError = DosLastError;
        handle = -1;
        return false;
    }

    if (text() && wantedSize == 0)
        wantedSize = FileDefaultTextBuffer;
    if (wantedSize != 0) {
        if (char* block = static_cast<char*>(HostMalloc(wantedSize))) {
            buffer = bufferPtr = block;
            bufferSize = wantedSize;
            mode |= FileBuffered;
        }
    }
    if (mode & FileAppend)
        seek(size(), 0);
    return lastError == 0;
}

void File::close() {
    if (closed())
        return;
    if (buffered())
        flush();
    // A buffer kept through bufferOff is the File's too.
    if (buffer != nullptr)
        HostFree(buffer);
    DosClose(handle);
    reset();
    begin();
}

void File::flush() {
    if (closed())
        return;
    if (!buffered()) {
        seek(tell(), 0);
        bufferState = BufferIdle;
        return;
    }
    // A failed or short write must not pass for a good one: it outlives the seek below.
    std::uint16_t writeError = 0;
    if (bufferState == BufferWriting) {
        DosSeek(handle, bufferFilePos, 0);
        std::uint16_t written = DosWrite(handle, buffer, bufferCount);
        if (DosLastError != 0) {
            writeError = DosLastError;
        } else if (written != bufferCount) {
            // A full disk: what did not fit is gone, and the position says what did.
            writeError = DosErrorDiskFull;
            bufferFilePos += written;
        } else {
            bufferFilePos += bufferCount;
        }
    } else {
        bufferFilePos += static_cast<std::int32_t>(bufferPtr - buffer);
    }
    DosSeek(handle, bufferFilePos, 0);
    bufferState = BufferIdle;
    bufferPtr = buffer;
    bufferCount = 0;
    lastError = DosLastError;
    if (lastError == 0)
        lastError = writeError;
}

bool File::fillBuffer() {
    bufferFilePos += bufferCount;
    bufferCount = DosRead(handle, buffer, bufferSize);
    lastError = DosLastError;
    if (lastError != 0)
        bufferCount = 0;
    if (lastError == 0 && bufferCount == 0)
        eof = 1;
    bufferPtr = buffer;
    return bufferCount != 0 && lastError == 0;
}

// In text mode a ^Z ends the text: it is consumed and the read meets the end of the file.
bool File::textEnds(unsigned char c) {
    if (!text() || c != EndOfText)
        return false;
    eof = 1;
    return true;
}

std::int16_t File::readChar() {
    if (closed())
        return -1;
    begin();
    if (bufferState == BufferWriting)
        flush();
    if (!buffered()) {
        bufferState = BufferReading;
        // Text rules hold here too, for a text File whose buffer could not be had.
        for (;;) {
            unsigned char c = 0;
            std::uint16_t n = DosRead(handle, &c, 1);
            lastError = DosLastError;
            if (lastError != 0)
                return -1;
            if (n != 1) {
                eof = 1;
                return -1;
            }
            if (text() && c == CarriageReturn)
                continue;
            return textEnds(c) ? -1 : c;
        }
    }
    for (;;) {
        if (bufferCount == 0 || bufferPtr >= buffer + bufferCount) {
            if (!fillBuffer())
                return -1;
        }
        bufferState = BufferReading;
        unsigned char c = static_cast<unsigned char>(*bufferPtr++);
        if (text() && c == CarriageReturn)
            continue;
        return textEnds(c) ? -1 : c;
    }
}

bool File::writeChar(char c) {
    if (closed())
        return false;
    begin();
    if (bufferState == BufferReading)
        flush();
    bufferState = BufferWriting;
    if (text() && c == LineFeed && !writeChar(CarriageReturn))
        return false;
    if (!buffered()) {
        std::uint16_t written = DosWrite(handle, &c, 1);
        lastError = DosLastError;
        if (lastError == 0 && written != 1)
            lastError = DosErrorDiskFull;
        return lastError == 0;
    }
    if (bufferCount == bufferSize) {
        flush();
        bufferState = BufferWriting;
        if (lastError != 0)
            return false;
    }
    *bufferPtr++ = c;
    ++bufferCount;
    return lastError == 0;
}

std::uint16_t File::read(void* dst, std::uint16_t count) {
    if (closed())
        return 0;
    begin();
    char* out = static_cast<char*>(dst);
    if (text()) {
        std::uint16_t n = 0;
        while (n < count) {
            std::int16_t c = readChar();
            if (c < 0)
                break;
            out[n++] = static_cast<char>(c);
        }
        return n;
    }
    if (bufferState == BufferWriting)
        flush();
    bufferState = BufferReading;
    if (!buffered()) {
        std::uint16_t n = DosRead(handle, dst, count);
        lastError = DosLastError;
        if (lastError != 0)
            return 0;
        if (n == 0 && count != 0)
            eof = 1;
        return n;
    }
    if (bufferCount == 0 && !fillBuffer())
        return 0;
    std::uint16_t delivered = 0;
    while (delivered < count) {
        std::uint16_t unread = static_cast<std::uint16_t>(buffer + bufferCount - bufferPtr);
        if (unread == 0) {
            if (!fillBuffer())
                break;
            continue;
        }
        std::uint16_t want = static_cast<std::uint16_t>(count - delivered);
        std::uint16_t take = unread < want ? unread : want;
        HostMemcpy(out + delivered, bufferPtr, take);
        bufferPtr += take;
        delivered = static_cast<std::uint16_t>(delivered + take);
    }
    return delivered;
}

std::uint16_t File::write(const void* src, std::uint16_t count) {
    if (closed())
        return 0;
    begin();
    const char* in = static_cast<const char*>(src);
    if (text()) {
        std::uint16_t n = 0;
        while (n < count && writeChar(in[n])) ++n;
        return n;
    }
    if (bufferState == BufferReading)
        flush();
    if (count == 0) {
        flush();
        if (lastError == 0) {
            DosWrite(handle, src, 0);
            lastError = DosLastError;
        }
        if (lastError == 0)
            seek(tell(), 0);
        bufferState = BufferIdle;
        return 0;
    }
    if (!buffered()) {
        std::uint16_t written = DosWrite(handle, src, count);
        bufferState = BufferWriting;
        lastError = DosLastError;
        return lastError != 0 ? 0 : written;
    }
    if (count > bufferSize) {
        flush();
        std::uint16_t written = DosWrite(handle, src, count);
        if (DosLastError != 0) {
            lastError = DosLastError;
            return 0;
        }
        seek(bufferFilePos + written, 0);
        return written;
    }
    if (static_cast<std::uint16_t>(bufferSize - count) < bufferCount)
        flush();
    bufferState = BufferWriting;
    HostMemcpy(bufferPtr, in, count);
    bufferPtr += count;
    bufferCount = static_cast<std::uint16_t>(bufferCount + count);
    return lastError != 0 ? 0 : count;
}

std::int32_t File::seek(std::int32_t position, std::uint16_t origin) {
    if (closed())
        return 0;
    begin();
    if (buffered() && bufferState == BufferReading) {
        if (origin == 1) {
            position = static_cast<std::int32_t>(std::int64_t{position} + tell());
            origin = 0;
        }
        if (origin == 0 && bufferFilePos <= position &&
            position < bufferFilePos + static_cast<std::int32_t>(bufferCount)) {
            bufferPtr = buffer + (position - bufferFilePos);
            return position;
        }
    }
    if (!buffered()) {
        bufferState = BufferIdle;
        std::int32_t result = DosSeek(handle, position, origin);
        lastError = DosLastError;
        return lastError != 0 ? -1 : result;
    }
    flush();
    std::uint16_t flushError = lastError;  // data that did not reach the disk must not pass
    std::int32_t result = DosSeek(handle, position, origin);
    lastError = DosLastError;
    if (lastError != 0)
        return -1;  // the handle did not move: bufferFilePos still holds
    bufferFilePos = result;
    lastError = flushError;
    return result;
}

std::int32_t File::tell() {
    if (closed())
        return 0;
    if (lastError != 0)
        return -1;
    if (buffered())
        return bufferFilePos + static_cast<std::uint16_t>(bufferPtr - buffer);
    std::int32_t result = DosSeek(handle, 0, 1);
    lastError = DosLastError;
    return lastError != 0 ? -1 : result;
}

std::int32_t File::size() {
    if (closed())
        return 0;
    // tell() answers -1 after a failed operation; seeking back there would lose the position.
    lastError = 0;
    std::int32_t here = tell();
    if (here < 0)
        return -1;
    std::int32_t length = seek(0, 2);
    seek(here, 0);
    return length;
}

void File::truncate() {
    write(nullptr, 0);
}

void File::bufferOn() {
    if (closed())
        return;
    if (buffered()) {
        flush();
    } else if (bufferSize != 0) {
        // Unbuffered reads and writes moved the handle: the buffer starts where it is now.
        flush();
        bufferFilePos = tell();
        bufferPtr = buffer;
        bufferCount = 0;
        bufferState = BufferIdle;
    }
    if (bufferSize != 0)
        mode |= FileBuffered;
}

void File::bufferOff() {
    if (closed() || !buffered())
        return;
    flush();
    mode = static_cast<std::uint16_t>(mode & ~FileBuffered);
}

bool File::retryLock(bool unlocking, std::int32_t offset, std::int32_t length) {
    if (closed())
        return false;
    begin();
    flush();
    std::int32_t start = HostTime(nullptr);
    for (;;) {
        std::int16_t done =
            unlocking ? DosUnlock(handle, offset, length) : DosLock(handle, offset, length);
        if (done || DosLastError != DosErrorLockViolation)
            break;
        if (HostTime(nullptr) - start >= FileLockRetrySeconds)
            break;
        WaitTick();
    }
    lastError = DosLastError;
    return lastError == 0;
}

bool File::lock(std::int32_t offset, std::int32_t length) {
    return retryLock(false, offset, length);
}

bool File::unlock(std::int32_t offset, std::int32_t length) {
    return retryLock(true, offset, length);
}

String File::readLine() {
    String line;
    lineTruncated = 0;
    if (!text())
        return line;
    // Bytes gather in a small block and go into the String a block at a time.
    char chunk[256];
    std::uint16_t pending = 0;
    std::uint16_t stored = 0;  // characters in line
    auto store = [&] {
        if (pending == 0)
            return;
        chunk[pending] = '\0';
        line.append(chunk);
        std::uint16_t expected = static_cast<std::uint16_t>(stored + pending);
        stored = line.length();
        if (stored != expected)
            lineTruncated = 1;  // the host heap could not hold it
        pending = 0;
    };
    for (;;) {
        std::int16_t c;
        if (bufferState == BufferReading && buffered() && bufferPtr < buffer + bufferCount) {
            // What readChar does with a byte already read ahead, without the call.
            eof = 0;
            lastError = 0;
            c = static_cast<unsigned char>(*bufferPtr++);
            if (c == CarriageReturn)
                continue;
            if (textEnds(static_cast<unsigned char>(c)))
                break;
        } else {
            c = readChar();
            if (c < 0)
                break;
        }
        if (stored + pending >= String::MaxLength || lineTruncated) {
            lineTruncated = 1;
            if (c == LineFeed)
                break;
            continue;
        }
        if (c != 0)
            chunk[pending++] = static_cast<char>(c);  // a NUL cannot be held in text
        if (pending == sizeof chunk - 1)
            store();
        if (c == LineFeed)
            break;
    }
    store();
    return line;
}

bool File::readLine(char* dst, std::int16_t maxLength) {
    if (!text())
        return false;
    lineTruncated = 0;
    std::int16_t n = 0;
    while (n < maxLength) {
        std::int16_t c = readChar();
        if (c < 0)
            break;
        dst[n++] = static_cast<char>(c);
        if (c == LineFeed)
            break;
    }
    dst[n] = '\0';
    return n > 0;
}

bool File::printf(const char* format, ...) {
    std::uint32_t wanted = std::uint32_t{HostStrlen(format)} + PrintfSlack;
    std::uint16_t size = static_cast<std::uint16_t>(wanted > 0xFFF0 ? 0xFFF0 : wanted);
    char* block = static_cast<char*>(HostMalloc(size));
    if (block == nullptr)
        return false;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    std::int16_t n = HostVsnprintf(block, size, format, args);
    bool complete = n >= 0 && static_cast<std::uint16_t>(n) < size;
    if (!complete && n >= 0 && size < 0xFFF0) {
        // Too long for the first block: once more with room for all of it.
        std::uint16_t larger = static_cast<std::uint16_t>(n + 1);
        if (char* bigger = static_cast<char*>(HostMalloc(larger))) {
            HostFree(block);
            block = bigger;
            size = larger;
            n = HostVsnprintf(block, size, format, again);
            complete = n >= 0 && static_cast<std::uint16_t>(n) < size;
        }
    }
    va_end(again);
    va_end(args);
    if (n < 0)
        block[0] = '\0';  // a failed format leaves the block undefined
    std::uint16_t length = HostStrlen(block);
    bool written = write(block, length) == length;
    HostFree(block);
    return written && complete;
}

File& File::operator<<(const char* s) {
    write(s, HostStrlen(s));
    return *this;
}

template <typename T>
File& File::putBytes(T value) {
    char bytes[sizeof(T)];
    auto bits = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
    write(bytes, sizeof(T));
    return *this;
}

template <typename T>
File& File::getBytes(T& value) {
    unsigned char bytes[sizeof(T)] = {};
    if (read(bytes, sizeof(T)) != sizeof(T))
        return *this;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= std::uint32_t{bytes[i]} << (8 * i);
    value = static_cast<T>(bits);
    return *this;
}

File& File::operator<<(char value) {
    return putBytes(value);
}
File& File::operator<<(std::int16_t value) {
    return putBytes(value);
}
File& File::operator<<(std::uint16_t value) {
    return putBytes(value);
}
File& File::operator<<(std::int32_t value) {
    return putBytes(value);
}
File& File::operator<<(std::uint32_t value) {
    return putBytes(value);
}
File& File::operator>>(char& value) {
    return getBytes(value);
}
File& File::operator>>(std::int16_t& value) {
    return getBytes(value);
}
File& File::operator>>(std::uint16_t& value) {
    return getBytes(value);
}
File& File::operator>>(std::int32_t& value) {
    return getBytes(value);
}
File& File::operator>>(std::uint32_t& value) {
    return getBytes(value);
}
