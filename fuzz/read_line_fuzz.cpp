// Arbitrary bytes read as a text file line by line: what comes back is the file without its
// carriage returns (and NULs, which a String cannot hold), up to the first ^Z, with every line
// cut at the String limit. Inputs stay short: 0x1F k in the input stands for k * 256 "x" (0x1F
// 0x1F for 0x1F itself; the x's stop at two limits and a little), so that a line past the limit
// costs a few bytes of input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/expanded.h"
#include "fuzz/scratch.h"
#include "fuzz/session_host.h"
#include "module/files/file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "readLine: %s\n", what);
    std::abort();
}

// The lines a text-mode reader must give for `bytes`, each cut at the limit (a line feed past
// the limit goes with the rest of its line). Not what is fuzzed: its branches would only cost
// a run (of a long line's bytes, most of it).
FILEREQ_NOT_FUZZED std::string Expected(std::string_view bytes) {
    std::string text;
    std::size_t line = 0;  // characters of the current line, kept or not
    for (char c : bytes) {
        if (c == '\x1A')
            break;
        if (c == '\r' || c == '\0')
            continue;  // a String cannot hold a NUL
        if (line++ < String::MaxLength)
            text += c;
        if (c == '\n')
            line = 0;
    }
    return text;
}

// Room for two lines past the limit and a few short ones: more x's show nothing new, and a long
// line's bytes are a run's cost.
constexpr std::size_t MostExpanded = 2 * String::MaxLength + 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    struct TextFile {
        std::string path = fuzz::ScratchPath("filereq-fuzz-lines").string();
        ~TextFile() { std::remove(path.c_str()); }
    };
    static const TextFile file;
    const std::string& path = file.path;
    std::string bytes =
        fuzz::Expanded(data, size, MostExpanded, [](std::size_t k) { return k * 256; });
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    // Any buffer size for a short file, to meet lines at every buffer boundary; a long one is
    // read through a buffer of at least a 256th of it, not a read a byte.
    auto bufferSize = static_cast<std::uint16_t>(std::max(size % 700, bytes.size() / 256));
    std::string read;
    {
        testhost::TestHost& host = fuzz::SessionHost();
        {
            File text;
            if (!text.open(path.c_str(), FileText, bufferSize))
                Fail("cannot open");
            for (int lines = 0; !text.eof; ++lines) {
                if (lines > static_cast<int>(bytes.size()) + 1)
                    Fail("more lines than bytes");
                String line = text.readLine();
                std::uint16_t n = line.length();
                if (n > String::MaxLength)
                    Fail("a line past the limit");
                read.append(line.text, n);
            }
        }
        if (host.blocks() != 0)
            Fail("blocks left on the host heap");
    }
    if (read != Expected(bytes))
        Fail("lines differ from the file's text");
    return 0;
}
