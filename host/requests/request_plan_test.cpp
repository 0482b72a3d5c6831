#include "host/requests/request_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/requests/request_report.h"

namespace doorhost {
namespace {
namespace fs = std::filesystem;

class RequestPlanTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("filereq-plan-" + std::to_string(::getpid()));
        fs::remove_all(root);
        make("utils/PKZIP.EXE", 100);
        make("utils/unzip.exe", 50);
        make("utils/README.TXT", 10);
        make("games/DOOM.ZIP", 200);
        make("games/readme.txt", 20);
        make("outside/secret.txt", 5);
        fs::create_directory(root / "utils/SUBDIR");
        fs::create_symlink(root / "outside/secret.txt", root / "utils/link_out");
        fs::create_symlink("README.TXT", root / "utils/alias.txt");
        areas = {{"UTILS", root / "utils", "Utilities"}, {"Games", root / "games", ""}};
    }
    void TearDown() override { fs::remove_all(root); }

    void make(const std::string& name, std::size_t size) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << std::string(size, 'x');
    }

    // Each request line as "status note", then the batch.
    std::vector<std::string> Summary(const std::string& list) {
        RequestPlan plan = PlanRequest(list, areas, limits);
        static const char* const names[] = {"found",      "not found", "refused", "over limit",
                                            "already",    "area",      "unknown area"};
        std::vector<std::string> summary;
        for (const RequestLine& line : plan.lines)
            summary.push_back(std::string(names[static_cast<int>(line.status)]) +
                              (line.note.empty() ? "" : " " + line.note));
        std::string batch = "batch:";
        for (const RequestedFile& f : plan.batch) batch += " " + f.area + "/" + f.name;
        summary.push_back(batch);
        return summary;
    }

    fs::path root;
    std::vector<FileArea> areas;
    RequestLimits limits;
};

using Lines = std::vector<std::string>;

TEST_F(RequestPlanTest, LooksUpNamesInTheAreas) {
    EXPECT_EQ(Summary("pkzip.exe\r\n"), (Lines{"found", "batch: UTILS/PKZIP.EXE"}));
    EXPECT_EQ(Summary("*.EXE\n"), (Lines{"found", "batch: UTILS/PKZIP.EXE UTILS/unzip.exe"}));
    EXPECT_EQ(Summary("readme.txt\n"), (Lines{"found", "batch: UTILS/README.TXT"}));
    EXPECT_EQ(Summary("[games]\nREADME.TXT\n\n  doom.zip  \n"),
              (Lines{"area Games", "found", "found", "batch: Games/readme.txt Games/DOOM.ZIP"}));
    EXPECT_EQ(Summary("[Utils]\ndoom.zip"), (Lines{"area Utilities", "not found", "batch:"}));
    EXPECT_EQ(Summary("[NOPE]\nreadme.txt\n"),
              (Lines{"unknown area no such file area", "not found in unknown area NOPE", "batch:"}));
}

TEST_F(RequestPlanTest, RefusesWhatIsNeverSent) {
    EXPECT_EQ(Summary("link_out\nSUBDIR\n../outside/secret.txt\nC:SECRET.TXT\na\\b\n..\n"),
              (Lines{"refused leads outside its area", "refused is a directory",
                     "refused names a drive or directory", "refused names a drive or directory",
                     "refused names a drive or directory", "refused names a drive or directory",
                     "batch:"}));
    // A wildcard passes over what it may not send, and takes a linked file once.
    EXPECT_EQ(Summary("[UTILS]\n*\n"),
              (Lines{"area Utilities", "found",
                     "batch: UTILS/alias.txt UTILS/PKZIP.EXE UTILS/unzip.exe"}));
}

TEST_F(RequestPlanTest, SendsAFileOnceHoweverItIsNamed) {
    EXPECT_EQ(Summary("README.TXT\nalias.txt\nreadme.TXT\n"),
              (Lines{"found", "already", "already", "batch: UTILS/README.TXT"}));
}

TEST_F(RequestPlanTest, SaysWhatItIgnores) {
    EXPECT_EQ(Summary("pkzip.exe !secret +10\n"),
              (Lines{"found password ignored, time ignored", "batch: UTILS/PKZIP.EXE"}));
}

TEST_F(RequestPlanTest, KeepsToTheLimits) {
    limits.maxFiles = 1;
    EXPECT_EQ(Summary("*.exe\ndoom.zip\n"),
              (Lines{"found 1 more over the limit of 1 file", "over limit over the limit of 1 file",
                     "batch: UTILS/PKZIP.EXE"}));
    limits = {};
    limits.maxBytes = 120;
    EXPECT_EQ(Summary("pkzip.exe\ndoom.zip\nreadme.txt\n"),
              (Lines{"found", "over limit over the limit of 120 bytes", "found",
                     "batch: UTILS/PKZIP.EXE UTILS/README.TXT"}));
    limits = {};
    limits.maxMatchesPerLine = 1;
    EXPECT_EQ(Summary("[UTILS]\n*.exe\n"),
              (Lines{"area Utilities", "found first 1 of 2 matches", "batch: UTILS/PKZIP.EXE"}));
}

TEST_F(RequestPlanTest, ReportsEachLineAndTheTotals) {
    RequestPlan plan = PlanRequest("[Games]\ndoom.zip +5\nnope.txt\nSUBDIR\n", areas, limits);
    EXPECT_EQ(DescribePlan(plan),
              (Lines{"  [Games]                   file area: Games",
                     "  doom.zip +5               found in Games, 200 bytes (time ignored)",
                     "  nope.txt                  not found",
                     "  SUBDIR                    not found",
                     "",
                     "  1 file, 200 bytes in all"}));
    EXPECT_EQ(SendQuestion(plan), "Send 1 file (200 bytes)? [Y/n]");
}

}  // namespace
}  // namespace doorhost
