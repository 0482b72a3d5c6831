// Text files as DOS programs and BBSs write them (request lists, drop files, FILES.BBS): lines
// that end in CR LF or LF, a ^Z after the last, words apart by spaces and tabs.
#pragma once

#include <string_view>
#include <vector>

namespace doorhost {

// `text` up to its ^Z, cut at each LF, each line without its LF and the CR before it; a last
// line without a LF is a line too. The views point into `text`.
std::vector<std::string_view> DosTextLines(std::string_view text);

// `s` without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// `s` without the spaces and tabs at its start, and those and any CRs at its end: a line as
// its writer meant it, whatever his editor left after it.
std::string_view TrimLine(std::string_view s);

// The words of `s`, apart by spaces and tabs.
std::vector<std::string_view> Words(std::string_view s);

}  // namespace doorhost
