// The local transfer: a download is a copy into the download directory, never over an existing
// file (a numbered name instead: name.1.ext, name.2.ext, ...); an upload is a local file whose
// path the sysop types at his console. On any other connection the prompt would let a remote
// caller read whatever the host can read, so there it takes no uploads.
#pragma once

#include <chrono>

#include "host/transfers/transfer.h"

namespace doorhost {

class LocalTransfer final : public Transfer {
  public:
    enum class Uploads { Refused, FromConsole };
    explicit LocalTransfer(
        std::filesystem::path downloadDir, Uploads uploads = Uploads::Refused,
        const FileIo& io = SystemFileIo(),
        std::chrono::milliseconds progressAfter = std::chrono::milliseconds(500));
    std::string_view name() const override { return "local"; }
    SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel& channel) override;
    ReceiveResult receive(const std::filesystem::path& intoDir, std::uint64_t maxBytes,
                          CallerChannel& channel) override;

  private:
    // The copied file's path, or nullopt with `why`.
    std::optional<std::filesystem::path> copy(const OutgoingFile& file, CallerChannel& channel,
                                              std::uint64_t& copied, std::string& why);
    std::optional<std::filesystem::path> PlaceUnderFreeName(const std::string& temp,
                                                            const std::string& leaf,
                                                            std::string& why) const;

    std::filesystem::path downloadDir_;
    Uploads uploads_;
    const FileIo& io_;
    std::chrono::milliseconds progressAfter_;
};

inline constexpr const char* LocalUploadRefused = "Local uploads are only for the sysop's console.";

// "allfiles.txt", 2 -> "allfiles.2.txt"
std::string NumberedName(const std::string& name, int number);

}  // namespace doorhost
