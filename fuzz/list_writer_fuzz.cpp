// Arbitrary files listed (a line each: the name, up to 255 bytes as a Linux name, then its
// description; the first 0x1F k stands for 2 to the power k mod 19 "x", so a word may run to
// 256 KB and most stay short): every line of the list ends in CR LF, holds at most 79 columns and
// no control character, the count at its end is the files', and the list is at most a few times
// what it lists. fuzz/run gives this target a short time-out: a cost that grows with the
// square of a word's length shows as one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/expanded.h"
#include "host/base/dos_text.h"
#include "host/request/file_list_writer.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view about) {
    std::fprintf(stderr, "file list: %s: %.200s\n", what, std::string(about).c_str());
    std::abort();
}

constexpr std::size_t MostExpanded = 256u << 10;
constexpr std::time_t Now = 1714564800;

FILEREQ_NOT_FUZZED std::vector<doorhost::ListedFile> Files(std::string_view text) {
    std::vector<doorhost::ListedFile> files;
    std::uint64_t size = 0;
    for (std::string_view line : doorhost::DosTextLines(text)) {
        std::size_t blank = line.find(' ');
        std::string name(line.substr(0, std::min<std::size_t>(blank, 255)));
        if (name.empty())
            continue;
        std::string description(blank == std::string_view::npos ? "" : line.substr(blank + 1));
        size = size * 31 + line.size();
        files.push_back({name, size % 10000000000ull, Now, description});
    }
    return files;
}

// Not fuzzed either: the list's bytes are a run's cost, its own code's branches none.
FILEREQ_NOT_FUZZED void Check(const std::string& list, std::size_t listed, std::size_t files) {
    if (list.size() > 2 * listed + 400 * files + 400)
        Fail("a list far longer than what it lists", std::to_string(list.size()));
    std::size_t start = 0;
    std::string_view last;
    while (start < list.size()) {
        std::size_t end = list.find("\r\n", start);
        if (end == std::string::npos)
            Fail("a line without CR LF", list.substr(start));
        std::string_view line = std::string_view(list).substr(start, end - start);
        if (line.size() > 79)
            Fail("a line past 79 columns", line);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                Fail("a control character in a line", line);
        if (!line.empty())
            last = line;
        start = end + 2;
    }
    std::string count = std::to_string(files) + (files == 1 ? " file, " : " files, ");
    if (files < 1000 && !last.starts_with(count))
        Fail("the count is not the files'", last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const doorhost::FileArea area{"FILES", "/nowhere", "Files of the fuzzer"};
    // One long word an input: more would only cost the run.
    std::string text =
        fuzz::Expanded(data, size, MostExpanded, [once = true](std::size_t k) mutable {
            bool first = std::exchange(once, false);
            return first ? std::size_t{1} << (k % 19) : 0;
        });
    std::vector<doorhost::ListedArea> areas = {{&area, Files(text)}};
    std::string list = doorhost::FormatFileList("Fuzz BBS", areas, Now, std::nullopt, 1);
    Check(list, text.size(), areas[0].files.size());
    return 0;
}
