// Text from outside (a caller's request, a BBS's drop file) on its way to the sysop's log or
// terminal: none of its bytes may act as a terminal control there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doorhost {

// `text` with every control character (C0, DEL, and C1 as U+0080..U+009F) and every byte that is
// not part of well-formed UTF-8 written as \xNN; the rest, printable UTF-8, as it stands.
std::string EscapedText(std::string_view text);
// The same, appended to `out`.
void AppendEscapedText(std::string& out, std::string_view text);

// `value` quoted for an error line, escaped, and cut to `width` bytes with its length when
// longer: "abc" or "abcd…" (100000 characters). A BBS's line or a sysop's key could be any
// size, and the error is one line on his screen.
std::string QuotedValue(std::string_view value, std::size_t width = 40);

// `text` as the caller sees his own words again: each control character a "?", and cut to
// `width` with "..." when longer.
std::string ShownText(std::string_view text, std::size_t width);

}  // namespace doorhost
