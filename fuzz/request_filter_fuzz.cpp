// Arbitrary request files through the filter: no crash, no hang, no block left on the host heap,
// and no plain line of the list names a drive or a directory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/scratch.h"
#include "fuzz/session_host.h"
#include "module/app/main.h"
#include "module/app/request.h"
#include "module/terminal/static_objects.h"

namespace {
namespace fs = std::filesystem;

// A system directory of the fuzzer's own, removed when it exits.
struct SystemDirectory {
    fs::path path = fuzz::ScratchPath("filereq-fuzz");
    SystemDirectory() { fs::create_directories(path); }
    ~SystemDirectory() { fs::remove_all(path); }
};

const fs::path& SystemDir() {
    static const SystemDirectory dir;
    return dir.path;
}

[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "request filter: %s: \"%s\"\n", what, line.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path received = SystemDir() / "FileReq.001";
    const fs::path list = SystemDir() / "reqlist.001";
    std::ofstream(received, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fs::remove(list);
    {
        testhost::TestHost& host = fuzz::SessionHost();
        host.setSystemPath(SystemDir().string() + "/");
        StartKeyInput();
        StartAnsi();
        MenuFiles* files = new (HostMalloc(sizeof(MenuFiles))) MenuFiles();
        TheMenuFiles = files;
        host.type("\r");
        FilterRequestFile(received.c_str());
        files->~MenuFiles();
        HostFree(files);
        TheMenuFiles = nullptr;
        StopAnsi();
        StopKeyInput();
        if (host.blocks() != 0)
            Fail("blocks left on the host heap", "");
    }
    std::ifstream in(list, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line[0] != '[' && line.find_first_of("\\/:") != std::string::npos)
            Fail("a plain line names a drive or directory", line);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return 0;
}
