#include "host/request/archive_description.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/request/area_index.h"
#include "host/request/file_areas.h"
#include "host/request/file_list_writer.h"
#include "host/request/request_batch.h"
#include "host/testing/archives.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

const std::string Diz = "\x1b[1;33mFILEREQ 1.0\x1b[0m - the door\r\n  \xDA\xC4\xBF for BBSes\r\n";
const std::string DizText = "FILEREQ 1.0 - the door \xDA\xC4\xBF for BBSes";

TEST(ArchiveDescription, EachKindGivesItsFileIdDizThenItsDescSdi) {
    struct Case {
        ArchiveKind kind;
        ArchiveMembers members;
        std::string description;
    };
    const std::string readme(20000, 'r');
    const Case cases[] = {
        {ArchiveKind::Zip, {{"FILE_ID.DIZ", Diz}}, DizText},
        {ArchiveKind::Zip, {{"readme.txt", readme}, {"file_id.diz", Diz}}, DizText},
        {ArchiveKind::Zip, {{"DESC.SDI", "the SDI"}, {"FILE_ID.DIZ", "the DIZ"}}, "the DIZ"},
        {ArchiveKind::Zip, {{"DESC.SDI", "only the SDI"}, {"readme.txt", readme}}, "only the SDI"},
        {ArchiveKind::Zip, {{"readme.txt", readme}}, ""},
        {ArchiveKind::Zip, {{"docs/FILE_ID.DIZ", "not at the top"}}, ""},
        {ArchiveKind::Zip, {{"FILE_ID.DIZ", "\x1b[2J\r\n\t\x07\r\n"}, {"DESC.SDI", "SDI"}}, "SDI"},
        {ArchiveKind::SevenZip, {{"readme.txt", readme}, {"FILE_ID.DIZ", Diz}}, DizText},
        {ArchiveKind::TarGz, {{"readme.txt", readme}, {"FILE_ID.DIZ", Diz}}, DizText},
        {ArchiveKind::Lha, {{"README.TXT", readme}, {"FILE_ID.DIZ", Diz}}, DizText},
    };
    TempDir temp;
    int n = 0;
    for (const Case& c : cases) {
        fs::path archive = temp.path() / ("a" + std::to_string(n++) + ".arc");
        if (!MakeArchive(c.kind, archive, c.members))
            continue;
        EXPECT_EQ(ReadArchiveDescription(archive), c.description) << archive.filename();
    }
    std::ofstream(temp.path() / "plain.txt") << "FILE_ID.DIZ is not an archive";
    EXPECT_EQ(ReadArchiveDescription(temp.path() / "plain.txt"), "");
    EXPECT_EQ(ReadArchiveDescription(temp.path() / "missing.zip"), "");
}

TEST(ArchiveDescription, CleaningKeepsTheTextAndCp437Alone) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[0;1;37mBold\x1b[0m \x1b[12Cwide", "Bold wide"},
        {"line one\r\n\r\n   line two\n", "line one line two"},
        {"\xB0\xB1\xB2 \x84"
         "ber \x9B",
         "\xB0\xB1\xB2 \x84"
         "ber \x9B"},
        {"tabs\tand\x07 bells\x7F", "tabs and bells"},
        {"text\x1ASAUCE00 title and author", "text"},
        {"\x1b", ""},
        {"cut \x1b[1;3", "cut"},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(CleanArchiveDescription(raw), clean) << raw;
    EXPECT_EQ(CleanArchiveDescription(std::string(5000, 'x')).size(), MaxArchiveDescription);
}

TEST(ArchiveDescription, EachArchiveIsReadOnceForOneSizeAndTime) {
    int reads = 0;
    KeptArchiveDescriptions kept([&](const fs::path& path) {
        ++reads;
        return path.filename().string();
    });
    EXPECT_EQ(kept.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(kept.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(kept.describe("/a/y.zip", 10, 100), "y.zip");
    EXPECT_EQ(reads, 2);
    kept.describe("/a/x.zip", 10, 101);
    kept.describe("/a/x.zip", 11, 101);
    EXPECT_EQ(reads, 4);
}

// Kept in the area index, an archive read by one session (or `doorhost index`) is read by no
// later one while its size and time hold; an index that fails is one warning, and the
// archives are then kept for the session.
TEST(ArchiveDescription, TheAreaIndexKeepsWhatEachArchiveSaidAcrossSessions) {
    TempDir temp;
    int reads = 0;
    ArchiveDescriptionReader read = [&](const fs::path& path) {
        ++reads;
        return path.filename().string();
    };
    std::vector<std::string> warnings;
    auto warn = [&](const std::string& why) { warnings.push_back(why); };
    auto index = std::make_shared<AreaIndex>(temp.path() / "index.db");
    IndexedArchiveDescriptions first(index, warn, read);
    EXPECT_EQ(first.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(first.describe("/a/none.zip", 10, 100), "none.zip");
    IndexedArchiveDescriptions later(std::make_shared<AreaIndex>(temp.path() / "index.db"), warn,
                                     read);
    EXPECT_EQ(later.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(later.describe("/a/x.zip", 10, 101), "x.zip");
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    fs::create_directories(temp.path() / "a directory");
    IndexedArchiveDescriptions broken(std::make_shared<AreaIndex>(temp.path() / "a directory"),
                                      warn, read);
    EXPECT_EQ(broken.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(broken.describe("/a/x.zip", 10, 100), "x.zip");
    EXPECT_EQ(reads, 4);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("archives' descriptions are kept for this session only"),
              std::string::npos)
        << warnings[0];
}

// The sysop's order of the sources decides, and a file none of them describes has none.
TEST(ArchiveDescription, TheSourcesAreAskedInTheSysopsOrder) {
    TempDir temp;
    fs::path dir = temp.path() / "files";
    fs::create_directories(dir);
    std::ofstream(dir / "FILES.BBS") << "LISTED.ZIP  The sysop's words\r\nBARE.ZIP\r\n";
    std::ofstream(dir / "DESCRIPT.ION") << "bare.zip From DESCRIPT.ION\r\n";
    for (const char* name : {"listed.zip", "bare.zip", "own.zip"})
        ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, dir / name,
                                {{"FILE_ID.DIZ", std::string("DIZ of ") + name}}));
    using S = DescriptionSource;
    struct Case {
        std::vector<S> order;
        std::vector<std::string> described;  // listed.zip, bare.zip, own.zip
    };
    const Case cases[] = {
        {{S::FilesBbs, S::DescriptIon, S::FileIdDiz},
         {"The sysop's words", "From DESCRIPT.ION", "DIZ of own.zip"}},
        {{S::FileIdDiz, S::FilesBbs}, {"DIZ of listed.zip", "DIZ of bare.zip", "DIZ of own.zip"}},
        {{S::FilesBbs}, {"The sysop's words", "", ""}},
        {{S::DescriptIon, S::FilesBbs}, {"The sysop's words", "From DESCRIPT.ION", ""}},
        {{}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        FileArea area{"FILES", dir, ""};
        area.descriptionsFrom = c.order;
        FileAreas areas({area});
        BatchPlan plan = PlanBatch("listed.zip\nbare.zip\nown.zip\n", areas, Limits{});
        ASSERT_EQ(plan.lines.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(plan.lines[i].description, c.described[i]) << plan.lines[i].line;
    }
}

// What a caller uploads with only its FILE_ID.DIZ is described in ALLFILES, read once.
TEST(ArchiveDescription, AZipWithOnlyItsFileIdDizIsDescribedInAllFiles) {
    TempDir temp;
    fs::path dir = temp.path() / "uploads";
    fs::create_directories(dir);
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, dir / "NEWDOOR.ZIP", {{"FILE_ID.DIZ", Diz}}));
    FileLists lists{temp.path() / "ALLFILES.TXT", {}, "Demo BBS", 14};
    std::ostringstream err;
    ASSERT_EQ(WriteLists({{"UPLOADS", dir, "New uploads"}}, lists, 1714564800, err), 0)
        << err.str();
    std::string all = ReadFile(lists.allFiles);
    EXPECT_NE(all.find("NEWDOOR.ZIP"), std::string::npos) << all;
    EXPECT_NE(all.find(DizText), std::string::npos) << all;
}

}  // namespace
}  // namespace doorhost::testing
