#include "host/transfers/local_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/base/clock.h"
#include "host/base/descriptor.h"
#include "host/base/write_all.h"
#include "host/node/exit_removals.h"

namespace doorhost {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr int MaxNumbered = 999;
constexpr int BarWidth = 30;

std::string Bar(std::uint64_t done, std::uint64_t total) {
    int filled = total == 0 ? BarWidth : static_cast<int>(done * BarWidth / total);
    int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    std::string bar = "\r  [" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(BarWidth - filled), '.') + "] ";
    char tail[16];
    std::snprintf(tail, sizeof tail, "%3d%%", percent);
    return bar + tail;
}

}  // namespace

std::string NumberedName(const std::string& name, int number) {
    fs::path p(name);
    std::string stem = p.stem().string();
    std::string extension = p.extension().string();
    if (stem.empty())
        return name + "." + std::to_string(number);
    return stem + "." + std::to_string(number) + extension;
}

LocalTransfer::LocalTransfer(fs::path downloadDir, Uploads uploads, const FileIo& io,
                             std::chrono::milliseconds progressAfter)
    : downloadDir_(std::move(downloadDir)),
      uploads_(uploads),
      io_(io),
      progressAfter_(progressAfter) {}

SendSummary LocalTransfer::send(const std::vector<OutgoingFile>& files, CallerChannel& channel) {
    SendSummary summary;
    auto started = Now();
    channel.show("\nLocal download into " + downloadDir_.string() + "\n");
    std::error_code ec;
    fs::create_directories(downloadDir_, ec);
    // Its own reason: a copy into it would blame only the file it could not create.
    std::string noDirectory =
        ec ? "cannot create the download directory " + downloadDir_.string() + ": " + ec.message()
           : "";
    for (const OutgoingFile& file : files) {
        channel.show("  " + file.name + "  " + GroupDigits(file.size) + " bytes");
        std::string why = noDirectory;
        // What was copied, not what the listing said: a file rewritten since is what it is now.
        std::uint64_t bytes = 0;
        std::optional<fs::path> copied =
            noDirectory.empty() ? copy(file, channel, bytes, why) : std::nullopt;
        summary.files.push_back({copied.has_value(), copied ? bytes : 0, copied ? "" : why});
        if (copied) {
            ++summary.sent;
            summary.bytes += bytes;
            channel.show("  saved as " + copied->filename().string() + "\n");
            channel.note("sent " + file.path.string() + " (" + std::to_string(bytes) +
                         " bytes) as " + copied->string());
        } else {
            ++summary.failed;
            channel.show("  not sent: " + why + "\n");
            channel.note("not sent " + file.path.string() + ": " + why);
        }
    }
    double seconds = std::chrono::duration<double>(Now() - started).count();
    summary.seconds = seconds;
    channel.show(SummaryLine(summary, seconds));
    return summary;
}

std::optional<fs::path> LocalTransfer::copy(const OutgoingFile& file, CallerChannel& channel,
                                            std::uint64_t& copied, std::string& why) {
    Descriptor source(OpenOutgoing(file, why));
    if (source.get() < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::uint64_t total = static_cast<std::uint64_t>(st.st_size);

    // The copy grows under a hidden name and takes its own only when complete: a session cut
    // off in the middle leaves no partial file that looks like the real one.
    std::string temp = (downloadDir_ / ".doorhost-download-XXXXXX").string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot create a file in " + downloadDir_.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    RemovalOnExit removal(temp);
    Descriptor out(fd);
    ::fchmod(fd, 0644);

    auto fail = [&](const std::string& reason) -> std::optional<fs::path> {
        why = reason;
        ::unlink(temp.c_str());  // nothing half-written stays behind
        return std::nullopt;
    };

    auto started = Now();
    auto lastBar = started;
    bool barShown = false;
    std::uint64_t done = 0;
    std::vector<char> buffer(ChunkSize);
    for (;;) {
        ssize_t n = io_.read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::string("read error: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (!WriteAll(out.get(), {buffer.data(), static_cast<std::size_t>(n)}, io_.write))
            return fail(std::string("write error: ") + std::strerror(errno));
        done += static_cast<std::uint64_t>(n);
        channel.keepAlive();
        auto now = Now();
        if (now - started >= progressAfter_ &&
            (!barShown || now - lastBar >= std::chrono::milliseconds(100))) {
            if (!barShown)
                channel.show("\n");
            channel.show(Bar(done, total));
            barShown = true;
            lastBar = now;
        }
    }
    if (::close(out.release()) != 0)  // some file systems report a full disk only here
        return fail(std::string("write error: ") + std::strerror(errno));
    std::optional<fs::path> target = PlaceUnderFreeName(temp, file.path.filename().string(), why);
    if (!target) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    if (barShown)
        channel.show(Bar(total, total) + "\n");
    copied = done;
    return target;
}

// Renames the complete copy `temp` to `leaf` in the download directory, or to the first free
// numbered name; never over an existing file.
std::optional<fs::path> LocalTransfer::PlaceUnderFreeName(const std::string& temp,
                                                          const std::string& leaf,
                                                          std::string& why) const {
    for (int n = 0; n <= MaxNumbered; ++n) {
        fs::path target = downloadDir_ / (n == 0 ? leaf : NumberedName(leaf, n));
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            // No RENAME_NOREPLACE on this file system: a hard link does not replace either.
            if (::link(temp.c_str(), target.c_str()) == 0) {
                ::unlink(temp.c_str());
                return target;
            }
            error = errno;
        }
        if (error != EEXIST) {
            why = "cannot create " + target.string() + ": " + std::strerror(error);
            return std::nullopt;
        }
    }
    why = "every numbered name is taken";
    return std::nullopt;
}

ReceiveResult LocalTransfer::receive(const fs::path& intoDir, std::uint64_t maxBytes,
                                     CallerChannel& channel) {
    ReceiveResult result;
    if (uploads_ != Uploads::FromConsole) {
        result.outcome = ReceiveResult::Refused;
        result.why = LocalUploadRefused;
        return result;
    }
    std::optional<std::string> typed = channel.askLine(
        "\nLocal upload: the path of the file to send (ESC or an empty line aborts)\n> ", 255);
    if (!typed) {
        channel.show("\nUpload aborted.\n");
        return result;
    }
    fs::path from(*typed);
    // O_NONBLOCK: a FIFO or a device would block the open; it is refused below anyway, and a
    // regular file reads the same.
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (source.get() < 0 || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.outcome = ReceiveResult::Failed;
        result.why = source.get() < 0 ? std::strerror(errno) : "not a regular file";
        return result;
    }
    auto tooLarge = [&] {
        result.outcome = ReceiveResult::TooLarge;
        result.why = "larger than " + SizeText(maxBytes);
        return result;
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return tooLarge();

    fs::path target = intoDir / from.filename();
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        result.outcome = ReceiveResult::Failed;
        result.why = "cannot create " + target.string() + ": " + std::strerror(errno);
        return result;
    }
    std::vector<char> buffer(ChunkSize);
    std::uint64_t done = 0;
    for (;;) {
        ssize_t n = io_.read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::unlink(target.c_str());
            result.outcome = ReceiveResult::Failed;
            result.why = std::string("read error: ") + std::strerror(errno);
            return result;
        }
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
        if (done > maxBytes) {  // it grew while we read it
            ::unlink(target.c_str());
            return tooLarge();
        }
        if (!WriteAll(out.get(), {buffer.data(), static_cast<std::size_t>(n)}, io_.write)) {
            int error = errno;
            ::unlink(target.c_str());
            result.outcome = ReceiveResult::Failed;
            result.why = std::string("write error: ") + std::strerror(error);
            return result;
        }
        channel.keepAlive();
    }
    if (::close(out.release()) != 0) {
        ::unlink(target.c_str());
        result.outcome = ReceiveResult::Failed;
        result.why = std::string("write error: ") + std::strerror(errno);
        return result;
    }
    result.outcome = ReceiveResult::Received;
    result.file = target;
    result.size = done;
    channel.note("received " + from.string() + " (" + std::to_string(done) + " bytes)");
    return result;
}

}  // namespace doorhost
