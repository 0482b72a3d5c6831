// Archives of the kinds BBS callers upload, built for a test: with the real tools where they
// are installed (zip, 7z, tar), and LHA by hand, since Debian's lha only unpacks.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace doorhost::testing {

enum class ArchiveKind { Zip, SevenZip, TarGz, Lha };

using ArchiveMembers = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Writes `archive` holding `members` in their order (a name with "/" in its folder). Fails
// the test when the tool fails; false when it is not installed.
bool MakeArchive(ArchiveKind kind, const std::filesystem::path& archive,
                 const ArchiveMembers& members);

}  // namespace doorhost::testing
