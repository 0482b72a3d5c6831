// Arbitrary DOS paths through the resolver over a small tree: no crash; a path resolves only to
// an existing file or directory inside its drive's directory (or the default directory) and
// never through "." or "..", and its components match the path's without regard to case.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch.h"
#include "host/request/dos_path.h"

namespace {
namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "DOS path: %s: %s\n", what, about.c_str());
    std::abort();
}

struct Tree {
    fs::path root = fuzz::ScratchPath("filereq-fuzz-dos");
    doorhost::DosPathResolver resolver{{}, {}};
    Tree() {
        fs::remove_all(root);
        for (const char* dir : {"c/Lists/Old", "c/FILES", "d/a b", "system"})
            fs::create_directories(root / dir);
        for (const char* file : {"c/Lists/AllFiles.txt", "c/Lists/ALLFILES.TXT", "c/Lists/new",
                                 "c/FILES/x.zip", "d/a b/Read Me", "system/reqlist.001"})
            std::ofstream(root / file) << file;
        resolver =
            doorhost::DosPathResolver({{'C', root / "c"}, {'D', root / "d"}}, root / "system");
    }
    ~Tree() { fs::remove_all(root); }
};

bool Within(const fs::path& path, const fs::path& base) {
    fs::path rel = path.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tree tree;
    // The door's paths are C strings: a NUL ends one.
    std::string dos(reinterpret_cast<const char*>(data), size);
    dos.resize(std::min(dos.find('\0'), dos.size()));
    // An absolute POSIX path (the door's system path) stays in the tree, not the whole disk.
    if (!dos.empty() && dos[0] == '/')
        dos = tree.root.string() + dos;
    std::string why;
    std::optional<fs::path> found = tree.resolver.resolve(dos, why);
    if (!found) {
        if (why.empty())
            Fail("no path and no reason", dos);
        return 0;
    }
    std::error_code ec;
    if (!fs::exists(*found, ec))
        Fail("resolved to nothing", found->string());
    bool drive =
        dos.size() >= 2 && dos[1] == ':' && std::isalpha(static_cast<unsigned char>(dos[0]));
    fs::path base = dos[0] == '/'            ? tree.root
                    : !drive                 ? tree.root / "system"
                    : (dos[0] | 0x20) == 'c' ? tree.root / "c"
                                             : tree.root / "d";
    if (!Within(*found, base))
        Fail("outside its directory", found->string());
    fs::path relative = found->lexically_relative(base);
    for (const fs::path& part : relative)
        if (relative != "." && (part == "." || part == ".."))
            Fail("through . or ..", found->string());
    std::size_t start = dos[0] == '/' ? tree.root.string().size() : drive ? 2 : 0;
    std::string named;
    for (std::size_t i = start; i < dos.size(); ++i) named += dos[i] == '\\' ? '/' : dos[i];
    std::string expected;
    for (const fs::path& part : fs::path(named).lexically_normal())
        if (!part.empty() && part != "/")
            expected += (expected.empty() ? "" : "/") + part.string();
    if (relative == ".")
        relative.clear();
    if (::strcasecmp(expected.c_str(), relative.string().c_str()) != 0)
        Fail("components that are not the path's", dos + " -> " + found->string());
    return 0;
}
