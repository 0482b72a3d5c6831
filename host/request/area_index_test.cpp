#include "host/request/area_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>

#include "host/request/file_areas.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// What a batch sees of a match, descriptions and refusals included.
std::string Seen(const AreaMatch& match) {
    std::string seen;
    for (const AreaFile& file : match.files)
        seen += file.name + "=" + file.description + (file.askArchive ? "+archive;" : ";");
    for (const auto& [name, why] : match.refused)
        seen += "!" + name + "(" + std::to_string(static_cast<int>(why)) + ");";
    return seen + (match.capped ? "capped" : "");
}

// Gives the directory a modification time of its own, later at each step: a change in a test
// comes within the file system's coarse tick of the last.
void Touch(const fs::path& dir) {
    static time_t next = 1'000'000'000;
    timespec times[2] = {{next, 0}, {next, 0}};
    ++next;
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

struct IndexFixture {
    TempDir temp;
    fs::path area = temp.path() / "area";
    IndexFixture() {
        fs::create_directories(area / "sub");
        for (const char* name : {"A.TXT", "a.txt", "ab.txt", "AB.ZIP", "b.txt", "Ba", "n1", "N2",
                                 ".hidden", "[x].txt", "\xE9t\xE9.txt", "unlisted.zip"})
            std::ofstream(area / name) << name;
        fs::create_symlink("/etc/passwd", area / "out.txt");
        std::ofstream(area / "FILES.BBS") << "A.TXT  first\r\n  goes on\r\nab.txt second\r\n"
                                             "b.txt\r\nAB.ZIP   zipped\r\n-comment\r\n"
                                             "n1 a node\r\nBA  twice\r\nba  ignored\r\n";
        std::ofstream(area / "descript.ion") << "ab.txt from descript\r\nb.txt described here\r\n"
                                                "n1\r\nunlisted.zip \"\"\r\n";
    }
    // The same match through a listing of the directory and through `index`.
    void expectSame(AreaIndex& index, const std::vector<FileArea>& configured,
                    const std::vector<std::string>& patterns, std::size_t cap = 100) {
        FileAreas listed(configured);
        FileAreas indexed(configured);
        std::shared_ptr<AreaIndex> shared(&index, [](AreaIndex*) {});
        std::string warned;
        indexed.useIndex(shared, [&](const std::string& why) { warned += why; });
        for (const std::string& pattern : patterns) {
            AreaListings a(listed), b(indexed);
            EXPECT_EQ(Seen(b.match(pattern, nullptr, cap)), Seen(a.match(pattern, nullptr, cap)))
                << pattern;
        }
        EXPECT_EQ(warned, "");
    }
};

const std::vector<std::string> Patterns = {
    "a.txt", "A.TXT", "AB*",       "a?.*",    "*.TXT",         "*",     "b",
    "BA",    "n*",    "?",         "[X]*",    "zz*",           "a.tx",  "sub",
    "*b*",   ".h*",   "FILES.BBS", "out.txt", "\xC9T\xC9.TXT", "\xE9*", "\xFF*"};

// Names, order, descriptions, refusals and the cap as a listing of the directory gives
// them, with and without listed_only, and through a second entry for another setting.
TEST(AreaIndex, AnswersAsTheDirectoryWould) {
    IndexFixture f;
    AreaIndex index(f.temp.path() / "index.db");
    f.expectSame(index, {{"ALL", f.area, ""}}, Patterns);
    f.expectSame(index, {{"ALL", f.area, "", "", true}}, Patterns);
    f.expectSame(index, {{"ALL", f.area, "", "unlisted.zip"}}, Patterns);
    f.expectSame(index, {{"ALL", f.area, ""}}, {"*", "A*", "b*"}, 2);
    for (std::vector<DescriptionSource> order :
         {std::vector{DescriptionSource::FileIdDiz, DescriptionSource::DescriptIon,
                      DescriptionSource::FilesBbs},
          std::vector{DescriptionSource::DescriptIon, DescriptionSource::FileIdDiz},
          std::vector{DescriptionSource::FilesBbs}}) {
        FileArea area{"ALL", f.area, ""};
        area.descriptionsFrom = order;
        f.expectSame(index, {area}, Patterns);
        area.listedOnly = true;
        f.expectSame(index, {area}, Patterns);
    }
}

// Each change is seen by the next batch, and only what changed is written.
TEST(AreaIndex, AnEntryOlderThanItsAreaIsMadeCurrentFirst) {
    IndexFixture f;
    AreaIndex index(f.temp.path() / "index.db", std::chrono::seconds(0));
    FileArea area{"ALL", f.area, ""};
    fs::path root = fs::canonical(f.area);
    AreaIndex::Update update;
    Touch(f.area);
    index.current(area, root, &update);
    EXPECT_TRUE(update.read);
    EXPECT_EQ(update.names, 13u);  // "sub" and the link too: they are refused when matched
    EXPECT_EQ(update.added, 13u);
    EXPECT_EQ(update.described, 7u);  // by folded name, over both files
    index.current(area, root, &update);
    EXPECT_FALSE(update.read);

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* touched;  // what the change changed: the directory, or a file in it
        std::uint64_t added, removed, described;
    };
    const Step steps[] = {
        {"a file added", [&] { std::ofstream(f.area / "new.txt") << "n"; }, "", 1, 0, 0},
        {"a file removed", [&] { fs::remove(f.area / "b.txt"); }, "", 0, 1, 0},
        {"a file renamed", [&] { fs::rename(f.area / "n1", f.area / "n3"); }, "", 1, 1, 0},
        {"a description changed in place, the size kept",
         [&] {
             std::fstream list(f.area / "FILES.BBS", std::ios::in | std::ios::out);
             list.seekp(7);
             list << "FIRST";
         },
         "FILES.BBS", 0, 0, 2},
        {"DESCRIPT.ION rewritten",
         [&] { std::ofstream(f.area / "descript.ion") << "new.txt a new one\r\n"; }, "descript.ion",
         0, 0, 4},
        {"FILES.BBS gone", [&] { fs::rename(f.area / "FILES.BBS", f.temp.path() / "FILES.BBS"); },
         "", 0, 0, 6},
        {"FILES.BBS back as a file of the area, read as descriptions",
         [&] { fs::rename(f.temp.path() / "FILES.BBS", f.area / "files.bbs"); }, "", 0, 0, 6},
    };
    for (const Step& step : steps) {
        step.change();
        Touch(f.area / step.touched);
        index.current(area, root, &update);
        EXPECT_TRUE(update.read) << step.what;
        EXPECT_EQ(update.added, step.added) << step.what;
        EXPECT_EQ(update.removed, step.removed) << step.what;
        EXPECT_EQ(update.described, step.described) << step.what;
        f.expectSame(index, {{"ALL", f.area, ""}}, Patterns);
    }
}

// A stamp as young as the reading could be shared by a change just after it: such an entry
// is read again, however alike the stamps.
TEST(AreaIndex, AnEntryMadeWhileTheAreaWasChangingIsReadAgain) {
    IndexFixture f;
    AreaIndex index(f.temp.path() / "index.db");
    FileArea area{"ALL", f.area, ""};
    AreaIndex::Update update;
    index.current(area, fs::canonical(f.area), &update);
    index.current(area, fs::canonical(f.area), &update);
    EXPECT_TRUE(update.read);
}

// An index that cannot be used costs the batch nothing but time: the directory is listed, and
// the sysop told why; an index of another layout is made anew.
TEST(AreaIndex, AnUnusableIndexFallsBackToTheDirectory) {
    IndexFixture f;
    std::ofstream(f.temp.path() / "garbage.db") << std::string(4096, 'x');
    ASSERT_EQ(::mkfifo((f.temp.path() / "fifo.db").c_str(), 0600), 0);
    for (const char* file : {"garbage.db", "fifo.db", "no/such/dir.db"}) {
        FileAreas listed({{"ALL", f.area, ""}});
        FileAreas indexed({{"ALL", f.area, ""}});
        std::vector<std::string> warned;
        indexed.useIndex(std::make_shared<AreaIndex>(f.temp.path() / file),
                         [&](const std::string& why) { warned.push_back(why); });
        AreaListings a(listed), b(indexed);
        EXPECT_EQ(Seen(b.match("*", nullptr, 100)), Seen(a.match("*", nullptr, 100))) << file;
        ASSERT_EQ(warned.size(), 1u) << file;
        EXPECT_NE(warned[0].find("area ALL is listed from its directory"), std::string::npos)
            << warned[0];
    }
}

}  // namespace
}  // namespace doorhost::testing
