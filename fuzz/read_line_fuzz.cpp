// Arbitrary bytes read as a text file line by line: what comes back is the file without its
// carriage returns (and NULs, which a String cannot hold), up to the first ^Z, with every line
// cut at the String limit. Inputs stay short: 0x1F k in the input stands for k * 256 "x" (0x1F
// 0x1F for 0x1F itself), so that a line past the limit costs a few bytes of input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "module/files/file.h"
#include "tests/test_host.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "readLine: %s\n", what);
    std::abort();
}

// The lines a text-mode reader must give for `bytes`, and whether each was cut.
std::string Expected(const std::string& bytes) {
    std::string text, line;
    auto end = [&] {
        text += line.substr(0, String::MaxLength);
        line.clear();
    };
    for (char c : bytes) {
        if (c == '\x1A')
            break;
        if (c == '\r' || c == '\0')
            continue;  // a String cannot hold a NUL
        line += c;
        if (c == '\n')
            end();
    }
    end();
    return text;
}

std::string Expanded(const std::uint8_t* data, std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0x1F || i + 1 == size) {
            bytes += static_cast<char>(data[i]);
        } else if (data[++i] == 0x1F) {
            bytes += '\x1F';
        } else if (bytes.size() < 2 * String::MaxLength) {  // past two limits shows no more
            bytes.append(std::size_t{data[i]} * 256, 'x');
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    struct TextFile {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("filereq-fuzz-lines-" + std::to_string(::getpid())))
                               .string();
        ~TextFile() { std::remove(path.c_str()); }
    };
    static const TextFile file;
    const std::string& path = file.path;
    std::string bytes = Expanded(data, size);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string read;
    {
        testhost::TestHost host;
        host.recordCalls = false;
        host.modelScreen = false;
        {
            File text;
            if (!text.open(path.c_str(), FileText, static_cast<std::uint16_t>(size % 700)))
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
