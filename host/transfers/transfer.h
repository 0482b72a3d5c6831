// Transfers, one interface: how files reach the caller and how the caller's file reaches us.
// `local` copies into the sysop's download directory; a protocol over the connection (ZMODEM
// with lrzsz) fits the same interface.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/counts.h"

namespace doorhost {

struct OutgoingFile {
    std::filesystem::path path;  // as it was found; its last part names the copy
    std::string name;            // as the caller sees it
    std::uint64_t size = 0;
    // The file that was checked: its real path (no link in it) and identity. A transfer sends
    // it only if that path still leads, without a link, to the same file.
    std::filesystem::path real;
    dev_t device = 0;
    ino_t inode = 0;
    std::string area{};   // the file area it was found in; empty: named by its path
    std::string magic{};  // the magic name that sent it; empty: none
};

// The OutgoingFile for the regular file `path`; nullopt with `why` for anything else.
std::optional<OutgoingFile> IdentifyOutgoing(const std::filesystem::path& path, std::string name,
                                             std::string& why);
// Opens `file.real` to send it: -1 with `why` when that is no longer the file that was checked.
int OpenOutgoing(const OutgoingFile& file, std::string& why);

struct SentFile {
    bool sent = false;
    std::uint64_t bytes = 0;  // that went over the line
    std::string why;          // not sent: why
    // Where the caller's program had it begin, holding that much of it already (ZMODEM's
    // crash recovery); 0: from the start.
    std::uint64_t resumedFrom = 0;
};

struct Protocol;

struct SendSummary {
    const Protocol* protocol = nullptr;  // the one that ran, as the caller chose it; null: none
    std::size_t sent = 0;
    std::size_t failed = 0;
    std::uint64_t bytes = 0;      // that went over the line, of files sent or not
    std::vector<SentFile> files;  // one for each file of the batch, in its order
    double seconds = 0;
};

struct ReceiveResult {
    // Refused: this transfer does not take uploads on this connection.
    enum Outcome { Received, Aborted, TooLarge, Failed, Refused } outcome = Aborted;
    std::filesystem::path file;  // Received: inside the directory it was received into
    std::uint64_t size = 0;
    std::string why;  // Failed, TooLarge, Refused: for the caller and the log
    // For the log only: what the caller need not see (a program, its status, its words).
    std::string detail;
};

// What the host's functions and transfers need of the session.
class CallerChannel {
  public:
    virtual ~CallerChannel() = default;
    // Text for the caller, in the door's form: CP437, LF line ends.
    virtual void show(std::string_view text) = 0;
    // Called between chunks: ends the session on a hang-up or a signal.
    virtual void keepAlive() = 0;
    // One line of the node log.
    virtual void note(std::string_view event) = 0;
    // One line of the node log at --log-level debug: what a sysop tracing a fault wants.
    virtual void debugNote(std::string_view /*event*/) {}
    // Shows `prompt` and reads a line with editing (Backspace, Ctrl-U); Enter confirms.
    // nullopt when the caller aborts with ESC or confirms an empty line.
    virtual std::optional<std::string> askLine(std::string_view prompt, std::size_t maxLength) = 0;
    // Waits for one of `keys` (upper case; CR for Enter, ESC) and returns it.
    virtual char askKey(std::string_view keys) = 0;
    // Waits for any key (a cursor key is one key) and takes it.
    virtual void waitAnyKey() = 0;
    // What is left of the caller's time; nullopt when he has no limit.
    virtual std::optional<std::chrono::seconds> timeLeft() const = 0;
};

class Transfer {
  public:
    virtual ~Transfer() = default;
    virtual std::string_view name() const = 0;
    // Sends the batch in order; a file that fails does not stop the others. The caller calls
    // channel.keepAlive() once it has recorded the outcome: a hang-up ends the session there.
    virtual SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel& channel) = 0;
    // Receives one file into `intoDir` (fresh and private), at most `maxBytes` of it.
    virtual ReceiveResult receive(const std::filesystem::path& intoDir, std::uint64_t maxBytes,
                                  CallerChannel& channel) = 0;
};

// The system calls a transfer copies with, so that tests can inject EINTR or a full disk.
struct FileIo {
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
};
const FileIo& SystemFileIo();

// "512 bytes", "64 KiB", "1.5 MiB"
std::string SizeText(std::uint64_t bytes);
// "1 byte", "1,234 bytes"
std::string ByteCount(std::uint64_t n);
// The closing line of a batch: "3 files, 1,234 bytes in 0.5 s, 1 failed.\n"
std::string SummaryLine(const SendSummary& summary, double seconds);
// The node log's line for one file of a batch: "sent PATH (600 bytes from 400, resumed) by
// ZMODEM", or "not sent PATH: why (600 bytes went)".
std::string SentFileLine(const OutgoingFile& file, const SentFile& sent, std::string_view by);
// " by ZMODEM": the protocol that ran, for the log; empty when none did.
std::string ByProtocol(const SendSummary& summary);

}  // namespace doorhost
