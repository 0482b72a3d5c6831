// The door's buffered file over one DOS handle: text mode (CR dropped and ^Z ending the text on
// reading, LF written as CR LF), a host-heap buffer, sharing modes with a retry while DOS answers
// "access denied", and region locks with a retry while it answers "lock violation".
#pragma once

#include <cstdint>

#include "module/runtime/host_heap.h"
#include "module/strings/string.h"

// The mode word of open.
inline constexpr std::uint16_t FileReadOnly = 0x0000;
inline constexpr std::uint16_t FileWriteOnly = 0x0001;
inline constexpr std::uint16_t FileReadWrite = 0x0002;
inline constexpr std::uint16_t FileCreate = 0x0004;
inline constexpr std::uint16_t FileDenyAll = 0x0010;
inline constexpr std::uint16_t FileDenyWrite = 0x0020;
inline constexpr std::uint16_t FileDenyRead = 0x0030;
inline constexpr std::uint16_t FileDenyNone = 0x0040;
inline constexpr std::uint16_t FileNoInherit = 0x0080;
inline constexpr std::uint16_t FileText = 0x0100;
inline constexpr std::uint16_t FileCreateIfMissing = 0x0200;
inline constexpr std::uint16_t FileBuffered = 0x0400;  // set by open, never passed in
inline constexpr std::uint16_t FileAppend = 0x0800;

inline constexpr std::uint8_t BufferIdle = 0;
inline constexpr std::uint8_t BufferReading = 1;
inline constexpr std::uint8_t BufferWriting = 2;

inline constexpr std::uint16_t FileDefaultTextBuffer = 512;
inline constexpr std::int32_t FileOpenRetrySeconds = 10;
inline constexpr std::int32_t FileLockRetrySeconds = 20;

class File {
  public:
    FILEREQ_HOST_HEAP_OBJECT

    File();
    File(const char* path, std::uint16_t mode, std::uint16_t bufferSize);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void reset();
    bool open(const char* path, std::uint16_t mode, std::uint16_t bufferSize);
    void close();
    // A buffered write that reached the disk short leaves lastError at DosErrorDiskFull (39):
    // a writer that must know its data is on disk calls flush and tests lastError before close.
    void flush();
    bool fillBuffer();

    std::int16_t readChar();
    bool writeChar(char c);
    std::uint16_t read(void* dst, std::uint16_t count);
    std::uint16_t write(const void* src, std::uint16_t count);
    std::int32_t seek(std::int32_t position, std::uint16_t origin);
    std::int32_t tell();
    std::int32_t size();
    void truncate();
    void bufferOn();
    void bufferOff();
    bool lock(std::int32_t offset, std::int32_t length);
    bool unlock(std::int32_t offset, std::int32_t length);

    // Text mode only. The line comes with its line feed; a last line without one comes without
    // it; an exhausted file gives an empty String with eof 1. A line longer than
    // String::MaxLength keeps its first MaxLength characters, the rest of it is read and
    // dropped, and lineTruncated is 1 (so it is when the host heap could not hold the line).
    String readLine();
    // Text mode only: at most maxLength bytes up to and including a line feed, then a NUL, so
    // dst holds maxLength + 1 bytes. 1 if anything was stored.
    bool readLine(char* dst, std::int16_t maxLength);
    // Formats with a bound (host service 33); true when every formatted byte was written.
    bool printf(const char* format, ...);

    File& operator<<(const char* s);
    File& operator<<(char value);
    File& operator<<(std::int16_t value);
    File& operator<<(std::uint16_t value);
    File& operator<<(std::int32_t value);
    File& operator<<(std::uint32_t value);
    File& operator>>(char& value);
    File& operator>>(std::int16_t& value);
    File& operator>>(std::uint16_t& value);
    File& operator>>(std::int32_t& value);
    File& operator>>(std::uint32_t& value);

    std::int16_t handle;
    char* buffer;
    char* bufferPtr;
    std::uint16_t bufferSize;
    std::uint16_t bufferCount;
    std::int32_t bufferFilePos;
    std::uint16_t mode;
    std::uint8_t bufferState;
    std::uint8_t eof;
    std::uint16_t lastError;
    // 1 when the last readLine() had to cut its line (see readLine).
    std::uint8_t lineTruncated;

  private:
    bool closed() const { return handle < 0; }
    bool buffered() const { return (mode & FileBuffered) != 0; }
    bool text() const { return (mode & FileText) != 0; }
    bool textEnds(unsigned char c);
    void begin() {
        eof = 0;
        lastError = 0;
    }
    bool retryLock(bool unlocking, std::int32_t offset, std::int32_t length);
    template <typename T>
    File& putBytes(T value);
    template <typename T>
    File& getBytes(T& value);
};
