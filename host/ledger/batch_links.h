// Batch links: a batch a caller can also fetch on the web (doorhost web). The ledger keeps each
// link's files, how often it may be used and was, and the bytes it served; the token that
// names it is kept nowhere, only its hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/sqlite.h"

namespace doorhost {

struct LinkTerms {
    std::chrono::seconds valid{24 * 3600};
    int uses = 3;  // downloads that may start from the first byte
};

struct LinkedFile {
    std::string area;  // empty: named by its path
    std::string name;  // as the caller sees it
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

// 16 characters of base64url: 96 random bits, short enough to copy from a terminal.
constexpr std::size_t LinkTokenLength = 16;
std::string NewLinkToken();
bool WellFormedLinkToken(std::string_view token);

// Keeps a link to `files` for the ledger's session `session`; its token.
std::string GrantLink(Database& db, std::int64_t session, std::time_t now,
                      const std::vector<LinkedFile>& files, const LinkTerms& terms);

struct BatchLink {
    std::int64_t id = 0;
    std::string caller;
    std::time_t expires = 0;
    int uses = 0;
    int used = 0;
    std::uint64_t bytesServed = 0;
    std::vector<LinkedFile> files;
    std::uint64_t bytes() const;
};

// The link `token` names, unexpired at `now`; nullopt for any other token. A guess costs one
// lookup of its hash, so the time taken tells nothing of the tokens kept.
std::optional<BatchLink> FindLink(Database& db, std::string_view token, std::time_t now);
// Takes one of the link's uses for a download from the first byte: false when none is left or
// the link expired. Atomic across the server's threads and processes.
bool ClaimLinkUse(Database& db, std::int64_t id, std::time_t now);
void AddLinkBytes(Database& db, std::int64_t id, std::uint64_t bytes);

// What the links of `caller` granted since `since` add to his downloads: the files of a link
// used, or still usable at `now`, that its own session did not send already.
struct DailyUse;
void AddLinkedUse(Database& db, std::string_view caller, std::time_t since, std::time_t now,
                  DailyUse& use);

}  // namespace doorhost
