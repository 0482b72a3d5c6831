#include "host/request/magic_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& file, std::time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(MagicNames, APathOrTheNewestOfAnAreaWinsOverAFileOfTheSameName) {
    TempDir temp;
    fs::path nodes = temp.path() / "nodediff", docs = temp.path() / "docs";
    fs::create_directories(nodes);
    fs::create_directories(docs);
    // The newest by time, not by name: nodelist.358 was written last.
    std::time_t now = 1714564800;
    for (auto [name, size, age] :
         {std::tuple{"nodelist.001", 10, 3}, {"nodelist.358", 2048, 1}, {"nodelist.365", 30, 2}}) {
        std::ofstream(nodes / name) << std::string(static_cast<std::size_t>(size), 'n');
        Touch(nodes / name, now - age * 86400);
    }
    std::ofstream(nodes / "nodediff.a58") << "newest of all, but no nodelist";
    std::ofstream(docs / "allfiles") << "a file of the magic's name";
    std::ofstream(temp.path() / "all.txt") << "the list";
    FileArea locked{"LOCKED", nodes, "", "", false, "Gate", {}};
    std::vector<MagicName> magic = {
        {"ALLFILES", temp.path() / "all.txt", "", ""}, {"NODELIST", "", "NODEDIFF", "nodelist.*"},
        {"LOCKLIST", "", "LOCKED", "nodelist.*"},      {"NOTHING", "", "DOCS", "*.zip"},
        {"GONE", temp.path() / "gone.txt", "", ""},
    };
    FileAreas areas({{"NODEDIFF", nodes, ""}, {"DOCS", docs, ""}, locked}, ReadDirectory, magic);
    BatchPlan plan = PlanBatch(
        "allfiles\n[DOCS]\nNodeList !x\nnodelist\nlocklist\nlocklist !Gate\nnothing\n"
        "gone\nallfile?\n",
        areas, Limits{});
    std::vector<std::string> results;
    for (const RequestOutcome& line : plan.lines) results.push_back(ResultWords(line));
    EXPECT_EQ(results, (std::vector<std::string>{
                           "magic ALLFILES: all.txt, 8 bytes",
                           "area DOCS",
                           "magic NODELIST: nodelist.358, 2 KiB (password ignored)",
                           "magic NODELIST: nodelist.358, already requested",
                           "magic LOCKLIST: nodelist.358, refused: password required",
                           "magic LOCKLIST: nodelist.358, already requested",
                           "magic NOTHING: nothing to send now",
                           "magic GONE: nothing to send now",
                           "1 file, 26 bytes",
                       }));
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[1].name, "nodelist.358");
    EXPECT_EQ(plan.passwordRefusals, 1u);
}

}  // namespace
}  // namespace doorhost::testing
