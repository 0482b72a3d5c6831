// Arbitrary FILES.BBS and DESCRIPT.ION texts (the first byte chooses): each description found
// for a line's first word is at most MaxDescription characters, holds no line end and nothing
// after a ^Z, and shows as one printable row; the cut ones are counted with the line of the
// first. 0x1F k stands for k * 64 "x", so a description past the cap costs a few bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/expanded.h"
#include "host/base/dos_text.h"
#include "host/request/file_descriptions.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view about) {
    std::fprintf(stderr, "descriptions: %s: %.200s\n", what, std::string(about).c_str());
    std::abort();
}

// Past the cap twice over, with room for lines around it.
constexpr std::size_t MostExpanded = 2 * doorhost::MaxDescription + 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto format = data[0] % 2 == 0 ? doorhost::DescriptionFormat::FilesBbs
                                   : doorhost::DescriptionFormat::DescriptIon;
    std::string text =
        fuzz::Expanded(data + 1, size - 1, MostExpanded, [](std::size_t k) { return k * 64; });
    doorhost::FileDescriptions descriptions = doorhost::ParseDescriptions(text, format);
    std::vector<std::string_view> lines = doorhost::DosTextLines(text);
    const doorhost::CutDescriptions& cut = descriptions.cut();
    if (descriptions.size() > lines.size() || cut.count > lines.size())
        Fail("more descriptions than lines", std::to_string(descriptions.size()));
    if ((cut.count == 0) != (cut.firstLine == 0) || cut.firstLine > lines.size())
        Fail("a cut with no line, or a line past the end", std::to_string(cut.firstLine));
    for (std::string_view line : lines) {
        std::vector<std::string_view> words = doorhost::Words(line);
        if (words.empty())
            continue;
        std::string_view name = words[0];
        if (!name.empty() && name.front() == '"')
            name = name.substr(1, name.find('"', 1) - 1);
        const std::string* found = descriptions.find(name);
        if (found == nullptr)
            continue;
        if (found->size() > doorhost::MaxDescription)
            Fail("a description past the cap", *found);
        if (found->find_first_of("\n\x1A") != std::string::npos)
            Fail("a line end or ^Z in a description", *found);
        std::string shown = doorhost::PrintableDescription(*found);
        for (char c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                Fail("a control character shown", shown);
        if (shown.size() > found->size() || shown.find("  ") != std::string::npos ||
            (!shown.empty() && (shown.front() == ' ' || shown.back() == ' ')))
            Fail("blanks shown as they were", shown);
    }
    return 0;
}
