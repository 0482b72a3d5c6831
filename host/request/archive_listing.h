// A request for what an archive holds: NAME.ZIP.LIST answers with a small text file naming its
// members (sizes, dates, names), read with libarchive under bounds that no archive can move,
// a hostile one saying so in one line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace doorhost {

// The name of the archive a request line's name asks the listing of: "NEWDOOR.ZIP" for
// "NEWDOOR.ZIP.LIST" (case ignored); nullopt for any other name.
std::optional<std::string_view> ListingOf(std::string_view name);

// The name the listing of the archive `name` is sent under: "NEWDOOR.LST".
std::string ListingName(std::string_view name);

// The most members a listing names, and the most bytes it holds.
inline constexpr std::size_t MaxListedEntries = 1000;
inline constexpr std::size_t MaxListingBytes = 64 * 1024;

// The listing of the archive `path`, shown as `name`: CP437 text with CR LF line ends.
std::string ArchiveListing(const std::filesystem::path& path, std::string_view name);

}  // namespace doorhost
