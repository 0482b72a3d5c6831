// Arbitrary request lists through doorhost's lookup: no crash, every file sent lies inside its
// area and is a regular file, none is sent twice, and the batch keeps to the limits.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "fuzz/listed_once.h"
#include "fuzz/scratch.h"
#include "host/request/request_batch.h"

namespace {
namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "request list: %s: %s\n", what, about.c_str());
    std::abort();
}

struct System {
    fs::path root = fuzz::ScratchPath("filereq-fuzz-areas");
    std::unique_ptr<doorhost::FileAreas> areas;
    std::vector<fs::path> realAreas;  // the areas' directories, links resolved
    System() {
        fs::remove_all(root);
        for (const char* dir : {"docs/sub", "utils", "outside"}) fs::create_directories(root / dir);
        for (const char* file : {"docs/Rules.txt", "docs/new.txt", "utils/rules.txt", "utils/a.zip",
                                 "outside/secret.txt", "docs/sub/deep.txt"})
            std::ofstream(root / file) << file;
        fs::create_symlink("../outside/secret.txt", root / "docs/out");
        fs::create_symlink("Rules.txt", root / "docs/in");
        areas = std::make_unique<doorhost::FileAreas>(
            std::vector<doorhost::FileArea>{{"DOCS", root / "docs", "Guides"},
                                            {"UTILS", root / "utils", ""}},
            fuzz::ListedOnce());
        realAreas = {fs::canonical(root / "docs"), fs::canonical(root / "utils")};
    }
    ~System() { fs::remove_all(root); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static System system;
    doorhost::Limits limits;
    limits.files = 3;
    limits.bytes = 40;
    limits.matchesPerLine = 2;
    std::string list(reinterpret_cast<const char*>(data), size);
    doorhost::BatchPlan plan = doorhost::PlanBatch(list, *system.areas, limits);
    if (plan.files.size() > limits.files)
        Fail("too many files", std::to_string(plan.files.size()));
    if (plan.bytes > limits.bytes)
        Fail("too many bytes", std::to_string(plan.bytes));
    std::set<fs::path> seen;
    for (const doorhost::OutgoingFile& file : plan.files) {
        fs::path real = fs::canonical(file.path);
        if (!seen.insert(real).second)
            Fail("sent twice", real.string());
        if (!fs::is_regular_file(real))
            Fail("not a regular file", real.string());
        auto inside = [&](const fs::path& area) {
            auto rel = real.lexically_relative(area);
            return !rel.empty() && *rel.begin() != "..";
        };
        if (!inside(system.realAreas[0]) && !inside(system.realAreas[1]))
            Fail("outside the areas", real.string());
    }
    return 0;
}
