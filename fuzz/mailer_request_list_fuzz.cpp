// Arbitrary mailers' request lists (.REQ): a NUL is the one error; each line that is not blank
// is one file, in order, named by at most 255 characters; one that is looked up is one word
// with no control character, not a password or an area; and a password stands in no name.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/expanded.h"
#include "host/mailers/request_list.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "request list: %s: %.200s\n", what, about.c_str());
    std::abort();
}

bool Control(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text = fuzz::Expanded(data, size, 4096, [](std::size_t k) { return k * 64; });
    std::vector<doorhost::RequestedFile> files;
    try {
        files = doorhost::ParseRequestList(text);
    } catch (const doorhost::MailerFileError&) {
        if (text.find('\0') == std::string::npos)
            Fail("an error for a list without a NUL", "");
        return 0;
    }
    std::size_t lines = 1, previous = 0;
    for (char c : text) lines += c == '\n';
    for (const doorhost::RequestedFile& file : files) {
        if (file.line <= previous || file.line > lines)
            Fail("a line out of order or past the end", std::to_string(file.line));
        previous = file.line;
        if (file.name.empty() || file.name.size() > 255)
            Fail("a name of no character or past 255", file.name);
        if (file.name.front() == '!' && file.name != "!...")
            Fail("a password shown as a name", file.name);
        if (file.password && file.password->empty())
            Fail("an empty password", file.name);
        if (!file.refused.empty())
            continue;
        for (char c : file.name)
            if (Control(c) || c == ' ' || c == '\t')
                Fail("a control character or blank in a name looked up", file.name);
        if (file.name.front() == '[')
            Fail("an area looked up as a file", file.name);
        if (file.password)
            for (char c : *file.password)
                if (Control(c) || c == ' ' || c == '\t')
                    Fail("a control character or blank in a password", file.name);
    }
    return 0;
}
