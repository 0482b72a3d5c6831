#include "host/request/file_list_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// Noon UTC: the same date in any time zone the tests run in.
constexpr std::time_t Day = 24 * 3600;
constexpr std::time_t Now = 1714564800;  // 2024-05-01 12:00 UTC

void Touch(const fs::path& file, std::time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class FileListTest : public ::testing::Test {
  protected:
    FileListTest() {
        fs::path docs = temp.path() / "docs", utils = temp.path() / "utils";
        fs::create_directories(docs);
        fs::create_directories(utils);
        fs::create_directories(temp.path() / "empty");
        std::ofstream(docs / "FILES.BBS")
            << "RULES.TXT  The house rules\r\n"
               "NEWUSER.TXT  Welcome text for new callers, with a description long enough to "
               "wrap onto a second line and a third one after it\r\n"
               "A_VERY_LONG_NAME.TXT  Long names take their own line\r\n"
               "GONE.ZIP  Listed but not on disk\r\n"
               "BOX.TXT  \xDA\xC4\xBF drawn in CP437\r\n";
        for (auto [name, size, age] : {std::tuple{"rules.txt", 123, 30},
                                       {"newuser.txt", 1234567, 3},
                                       {"a_very_long_name.txt", 5, 40},
                                       {"box.txt", 9, 1}}) {
            std::ofstream(docs / name) << std::string(static_cast<std::size_t>(size), 'x');
            Touch(docs / name, Now - age * Day);
        }
        std::ofstream(utils / "wc.awk") << "awk";
        Touch(utils / "wc.awk", Now - 20 * Day);
        std::ofstream(temp.path() / "secret") << "s";
        fs::create_symlink("../secret", utils / "link_out");
        settings.areas = {{"DOCS", docs, "Guides and documents"},
                          {"UTILS", utils, ""},
                          {"EMPTY", temp.path() / "empty", "Nothing yet"}};
        settings.lists = {temp.path() / "allfiles.txt", temp.path() / "newfiles.txt", "Demo BBS",
                          14};
    }
    TempDir temp;
    struct {
        std::vector<FileArea> areas;
        FileLists lists;
    } settings;
};

TEST_F(FileListTest, TheListsBytesForASmallSystem) {
    std::ostringstream err;
    ASSERT_EQ(WriteLists(settings.areas, settings.lists, Now, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(ReadFile(temp.path() / "allfiles.txt"),
              "All files on Demo BBS\r\n"
              "Made 2024-05-01\r\n"
              "=====================\r\n"
              "\r\n"
              "[DOCS]  Guides and documents\r\n"
              "a_very_long_name.txt\r\n"
              "                     5  2024-03-22  Long names take their own line\r\n"
              "box.txt              9  2024-04-30  \xDA\xC4\xBF drawn in CP437\r\n"
              "newuser.txt  1,234,567  2024-04-28  Welcome text for new callers, with a\r\n"
              "                                    description long enough to wrap onto a\r\n"
              "                                    second line and a third one after it\r\n"
              "rules.txt          123  2024-04-01  The house rules\r\n"
              "\r\n"
              "[UTILS]\r\n"
              "wc.awk               3  2024-04-11\r\n"
              "\r\n"
              "[EMPTY]  Nothing yet\r\n"
              "(no files)\r\n"
              "\r\n"
              "5 files, 1,234,707 bytes\r\n");
    EXPECT_EQ(ReadFile(temp.path() / "newfiles.txt"),
              "New files on Demo BBS, the last 14 days\r\n"
              "Made 2024-05-01\r\n"
              "=======================================\r\n"
              "\r\n"
              "[DOCS]  Guides and documents\r\n"
              "box.txt              9  2024-04-30  \xDA\xC4\xBF drawn in CP437\r\n"
              "newuser.txt  1,234,567  2024-04-28  Welcome text for new callers, with a\r\n"
              "                                    description long enough to wrap onto a\r\n"
              "                                    second line and a third one after it\r\n"
              "\r\n"
              "2 files, 1,234,576 bytes\r\n");
    for (const char* list : {"allfiles.txt", "newfiles.txt"}) {
        std::istringstream lines(ReadFile(temp.path() / list));
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(fs::status(temp.path() / list).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    }
}

// A description is broken at the last blank that lets a line fit its 43 columns; a word
// longer than that is cut at the column, each piece a line, whatever the word's length.
TEST(FileListWrap, LongWordsAreCutAtTheColumn) {
    const std::string x43(43, 'x');
    struct Case {
        std::string description;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {x43, {x43}},
        {x43 + "y", {x43, "y"}},
        {"a " + x43 + " b", {"a", x43, "b"}},
        {"a " + std::string(100, 'x') + " b", {"a", x43, x43, std::string(14, 'x') + " b"}},
        {std::string(3 * 43, 'z'),
         {std::string(43, 'z'), std::string(43, 'z'), std::string(43, 'z')}},
        {std::string(42, 'w') + " v", {std::string(42, 'w'), "v"}},
    };
    FileArea area{"A", "/nowhere", ""};
    for (const Case& c : cases) {
        std::vector<ListedArea> areas = {{&area, {{"f.txt", 1, Now, c.description}}}};
        std::istringstream list(FormatFileList("X", areas, Now, std::nullopt, 1));
        std::vector<std::string> lines;
        for (std::string line; std::getline(list, line);) {
            line.pop_back();  // the CR
            if (line.starts_with("f.txt ") || (line.size() > 36 && line.starts_with("    ")))
                lines.push_back(line.substr(36));
        }
        EXPECT_EQ(lines, c.lines) << c.description;
    }
}

// NEWFILES takes what changed within new_days of now: a day more or less moves the cut.
TEST_F(FileListTest, NewFilesCutsAtNewDays) {
    std::vector<std::string> why;
    std::vector<ListedArea> areas = ScanAreas(settings.areas, why);
    auto names = [&](int days) {
        std::string list = FormatFileList("X", areas, Now, Now - days * Day, days);
        std::vector<std::string> found;
        for (const char* name : {"box.txt", "newuser.txt", "wc.awk", "rules.txt"})
            if (list.find(std::string(name) + " ") != std::string::npos)
                found.emplace_back(name);
        return found;
    };
    EXPECT_EQ(names(1), (std::vector<std::string>{}));
    EXPECT_EQ(names(2), (std::vector<std::string>{"box.txt"}));
    EXPECT_EQ(names(20), (std::vector<std::string>{"box.txt", "newuser.txt"}));
    EXPECT_EQ(names(21), (std::vector<std::string>{"box.txt", "newuser.txt", "wc.awk"}));
    std::string none = FormatFileList("X", areas, Now, Now - Day, 1);
    EXPECT_EQ(none.substr(none.size() - 17), "\r\nNo new files.\r\n");
}

// A caller downloading the list as it is made reads the old one whole; the next reader the
// new one; no temporary file is left beside it.
TEST_F(FileListTest, AReaderOfTheOldListKeepsItWhole) {
    std::string old = "the old list\r\n" + std::string(100000, 'o');
    std::ofstream(temp.path() / "allfiles.txt") << old;
    int reader = ::open((temp.path() / "allfiles.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char first[5];
    ASSERT_EQ(::read(reader, first, sizeof first), 5);
    std::ostringstream err;
    ASSERT_EQ(WriteLists(settings.areas, settings.lists, Now, err), 0);
    std::string rest(old.size(), '\0');
    ASSERT_EQ(::read(reader, rest.data(), rest.size()), static_cast<ssize_t>(old.size() - 5));
    ::close(reader);
    EXPECT_EQ(std::string(first, 5) + rest.substr(0, old.size() - 5), old);
    EXPECT_EQ(ReadFile(temp.path() / "allfiles.txt").substr(0, 23), "All files on Demo BBS\r\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 6u);  // docs, utils, empty, secret and the two lists
}

// An area that cannot be read (unmounted while cron runs) leaves every published list as it
// was: one line for each such area, and status 1.
TEST_F(FileListTest, AnUnreadableAreaLeavesTheListsAsTheyWere) {
    std::ofstream(temp.path() / "allfiles.txt") << "yesterday's list";
    settings.lists.newFiles = temp.path() / "newfiles.txt";
    settings.areas.push_back({"GONE", temp.path() / "gone", ""});
    settings.areas.push_back({"LOST", temp.path() / "lost", ""});
    std::ostringstream err;
    EXPECT_EQ(WriteLists(settings.areas, settings.lists, Now, err), 1);
    EXPECT_EQ(err.str(), "doorhost lists: area GONE: " + (temp.path() / "gone").string() +
                             ": No such file or directory\n"
                             "doorhost lists: area LOST: " +
                             (temp.path() / "lost").string() +
                             ": No such file or directory\n"
                             "doorhost lists: no list written: the published ones are left as "
                             "they were\n");
    EXPECT_EQ(ReadFile(temp.path() / "allfiles.txt"), "yesterday's list");
    EXPECT_FALSE(fs::exists(temp.path() / "newfiles.txt"));
}

TEST_F(FileListTest, AListThatCannotBeWrittenIsOneLine) {
    settings.lists.newFiles = temp.path() / "no-such-dir" / "newfiles.txt";
    std::ostringstream err;
    EXPECT_EQ(WriteLists(settings.areas, settings.lists, Now, err), 1);
    EXPECT_EQ(err.str(), "doorhost lists: " + settings.lists.newFiles.string() +
                             ": not written: No such file or directory\n");
    EXPECT_TRUE(fs::exists(temp.path() / "allfiles.txt"));
}

}  // namespace
}  // namespace doorhost::testing
