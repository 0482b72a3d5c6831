// How deep a TOML file's dotted keys go, found before toml++ reads it: the toml++ of Debian 12
// follows each part of a dotted key ("a.b.c", "[a.b.c]") one call deeper, and a key of some
// tens of thousands of parts ends the process on its stack. Later toml++ refuses keys deeper
// than 1024 parts; so does doorhost.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace doorhost {

inline constexpr std::size_t MostKeyParts = 1024;

// The line (from 1) of the first key or table header in `text` of more than `most` parts;
// none when there is none. Strings and comments are skipped as TOML reads them; anything but
// a part, a dot or a blank between them ends a key. One pass over the text.
std::optional<std::size_t> LineOfDeepKey(std::string_view text, std::size_t most = MostKeyParts);

}  // namespace doorhost
