// What doorhost says when it refuses to start. The sysop reads the node log; standard error may
// reach the caller (a BBS that shows a door's errors on his screen), so there a line names the
// problem but no path of this machine.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace doorhost {

class NodeLog;

// `line` with each absolute path cut to its last component: "/bbs/node2/DOOR32.SYS:11: ..." is
// "DOOR32.SYS:11: ...".
std::string WithoutPaths(std::string_view line);

// `line` with each run of more than `width` non-blank bytes quoted and cut as QuotedValue
// does, and its control bytes escaped: for a library's message that quotes a value whole.
std::string CutLongWords(std::string_view line, std::size_t width = 40);

// Writes "doorhost: LINE" to `err`, without paths when `callerMaySee`, and the whole line to
// `log` unless that is standard error already.
void Refuse(const std::string& line, bool callerMaySee, std::ostream& err, NodeLog* log);

}  // namespace doorhost
