#include "host/request/file_descriptions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/request/file_areas.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// What each form of line gives: the description of `name`, or null when it is not listed.
TEST(FileDescriptions, TheFormsSysopsWrite) {
    struct Case {
        DescriptionFormat format;
        std::string text;
        std::string name;
        const char* description;
    };
    const auto Bbs = DescriptionFormat::FilesBbs;
    const auto Ion = DescriptionFormat::DescriptIon;
    const Case cases[] = {
        {Bbs, "RULES.TXT   The house rules\r\n", "rules.txt", "The house rules"},
        {Bbs, "rules.txt\tTabs too\n", "RULES.TXT", "Tabs too"},
        {Bbs, "NODE.ZIP  First line\n                 | second\n  + third\n|fourth\n", "node.zip",
         "First line second third fourth"},
        {Bbs, "NODE.ZIP  First\n   indented goes on\n", "node.zip", "First indented goes on"},
        {Bbs, "-- a header\nA.ZIP  a\n\n   not a's: after an empty line\n", "a.zip", "a"},
        {Bbs, "--------\n---A.ZIP  no\n", "---a.zip", nullptr},
        {Bbs, "   | a continuation with no file above\nB.ZIP b\n", "b.zip", "b"},
        {Bbs, "BARE.ZIP\n", "bare.zip", ""},
        {Bbs, "A.ZIP  first\nA.ZIP  second\n", "a.zip", "first"},
        {Bbs,
         "A.ZIP  one\x1A"
         "B.ZIP  after the end\n",
         "b.zip", nullptr},
        {Bbs,
         "A.ZIP  \x84"
         "ber \xB0\xB1\xB2 box\r\n",
         "a.zip",
         "\x84"
         "ber \xB0\xB1\xB2 box"},
        {Bbs, "A.ZIP  x\n", "missing.zip", nullptr},
        {Ion, "rules.txt The house rules\r\n", "RULES.TXT", "The house rules"},
        {Ion, "\"long name.txt\" Quoted, with a blank\n", "Long Name.txt", "Quoted, with a blank"},
        {Ion, "\"never ends.txt no\nnext.txt yes\n", "next.txt", "yes"},
        {Ion, "a.txt 4DOS text\x04\xC2more data\n", "a.txt", "4DOS text"},
        {Ion, "   spaced.txt   lead blanks  \n", "spaced.txt", "lead blanks"},
    };
    for (const Case& c : cases) {
        FileDescriptions d = ParseDescriptions(c.text, c.format);
        const std::string* found = d.find(c.name);
        if (c.description == nullptr) {
            EXPECT_EQ(found, nullptr) << c.text;
        } else {
            ASSERT_NE(found, nullptr) << c.text;
            EXPECT_EQ(*found, c.description) << c.text;
        }
    }
}

// A description longer than MaxDescription keeps its first MaxDescription characters, however
// it grew (one line, or lines that go on); the file counts the cut ones and where the first
// began, for its one warning.
TEST(FileDescriptions, ALongDescriptionIsCutAndCounted) {
    const std::string x(MaxDescription, 'x');
    const std::string y(MaxDescription - 2, 'y');
    struct Case {
        DescriptionFormat format;
        std::string text;
        std::string description;  // of a.zip
        std::size_t cut, firstLine;
    };
    const auto Bbs = DescriptionFormat::FilesBbs;
    const auto Ion = DescriptionFormat::DescriptIon;
    const Case cases[] = {
        {Bbs, "A.ZIP  " + x + "\r\n", x, 0, 0},
        {Bbs, "-- header\r\nA.ZIP  " + x + "z\r\n", x, 1, 2},
        {Bbs, "A.ZIP  " + y + "\r\n | ab\r\n | more\r\n", y + " a", 1, 1},
        {Bbs, "A.ZIP  " + y + "\r\n | a\r\n", y + " a", 0, 0},
        {Bbs, "A.ZIP  " + x + "\r\n | more\r\nB.ZIP  " + x + x + "\r\n", x, 2, 1},
        {Ion, "b.zip b\r\na.zip " + x + "zz\r\n", x, 1, 2},
        {Ion, "\"a.zip\" " + x + "\x04" + x + "\r\n", x, 0, 0},
    };
    for (const Case& c : cases) {
        FileDescriptions d = ParseDescriptions(c.text, c.format);
        const std::string* found = d.find("a.zip");
        ASSERT_NE(found, nullptr) << c.text.substr(0, 20);
        EXPECT_EQ(*found, c.description) << c.text.substr(0, 20);
        EXPECT_EQ(d.cut().count, c.cut) << c.text.substr(0, 20);
        EXPECT_EQ(d.cut().firstLine, c.firstLine) << c.text.substr(0, 20);
    }
    EXPECT_EQ(CutWarning("FILES.BBS", {1, 12}),
              "FILES.BBS:12: a description of more than 4000 characters is cut there");
    EXPECT_EQ(CutWarning("Files\x1b.bbs", {3, 2}),
              "Files\\x1B.bbs:2: a description of more than 4000 characters is cut there, and 2 "
              "more after it");
}

TEST(FileDescriptions, TheFileIsFoundWithoutRegardToCase) {
    const std::vector<std::string> names = {"a.zip", "Descript.Ion", "Files.BBS", "list.txt"};
    EXPECT_EQ(FindDescriptionsFile(names, ""), "Files.BBS");
    EXPECT_EQ(FindDescriptionsFile({"a.zip", "DESCRIPT.ION"}, ""), "DESCRIPT.ION");
    EXPECT_EQ(FindDescriptionsFile(names, "LIST.TXT"), "list.txt");
    EXPECT_EQ(FindDescriptionsFile(names, "none.txt"), "");
    EXPECT_EQ(FindDescriptionsFile({"a.zip"}, ""), "");
    EXPECT_EQ(FormatOfDescriptions("descript.ion"), DescriptionFormat::DescriptIon);
    EXPECT_EQ(FormatOfDescriptions("FILES.BBS"), DescriptionFormat::FilesBbs);
    EXPECT_EQ(PrintableDescription("a\x01\x1b[2Jb  \t c \x7F"), "a [2Jb c");
}

// The area offers what is on its disk, with what FILES.BBS says of it; the list itself is no
// file to request.
TEST(FileDescriptions, AnAreaOffersItsFilesWithTheirDescriptions) {
    TempDir temp;
    fs::path dir = temp.path() / "docs";
    fs::create_directories(dir);
    std::ofstream(dir / "Files.Bbs") << "RULES.TXT  The house rules\r\nGONE.ZIP  Not on disk\r\n";
    std::ofstream(dir / "rules.txt") << "rules";
    std::ofstream(dir / "other.txt") << "other";
    std::ofstream(dir / "list.txt") << "OTHER.TXT  From another list\n";
    struct Case {
        std::string descriptions;
        bool listedOnly;
        std::vector<std::string> results;
        std::vector<std::string> described;
    };
    const Case cases[] = {
        {"",
         false,
         {"found, 5 bytes", "found, 5 bytes", "not found", "not found", "found, 29 bytes"},
         {"The house rules", "", "", "", ""}},
        {"",
         true,
         {"found, 5 bytes", "not found", "not found", "not found", "not found"},
         {"The house rules", "", "", "", ""}},
        {"LIST.TXT",
         true,
         {"not found", "found, 5 bytes", "not found", "not found", "not found"},
         {"", "From another list", "", "", ""}},
    };
    for (const Case& c : cases) {
        FileAreas areas({{"DOCS", dir, "", c.descriptions, c.listedOnly, "", {}}});
        BatchPlan plan =
            PlanBatch("rules.txt\nother.txt\ngone.zip\nfiles.bbs\nlist.txt\n", areas, Limits{});
        std::vector<std::string> results, described;
        for (const RequestOutcome& line : plan.lines) {
            results.push_back(ResultWords(line));
            described.push_back(line.description);
        }
        EXPECT_EQ(results, c.results) << c.descriptions;
        EXPECT_EQ(described, c.described) << c.descriptions;
    }
}

}  // namespace
}  // namespace doorhost::testing
