#include "host/mailers/request_list.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

using Update = RequestedFile::Update;

TEST(RequestList, ReadsEachLineAsFtsGivesIt) {
    struct Case {
        const char* line;
        const char* name;
        const char* password;  // null: none
        Update update;
        std::int64_t since;
        bool extra;
        const char* refused;
    };
    const Case cases[] = {
        {"FILES", "FILES", nullptr, Update::None, 0, false, ""},
        {"  nodelist.z*  ", "nodelist.z*", nullptr, Update::None, 0, false, ""},
        {"SECRET.ZIP !Pass1", "SECRET.ZIP", "Pass1", Update::None, 0, false, ""},
        {"A.ZIP\t!pw\t+715046400", "A.ZIP", "pw", Update::Newer, 715046400, false, ""},
        {"A.ZIP -715046400 !pw", "A.ZIP", "pw", Update::Older, 715046400, false, ""},
        {"A.ZIP !", "A.ZIP", nullptr, Update::None, 0, false, ""},
        {"A.ZIP please", "A.ZIP", nullptr, Update::None, 0, true, ""},
        {"A.ZIP !one !two", "A.ZIP", "one", Update::None, 0, true, ""},
        {"A.ZIP +yesterday", "A.ZIP", nullptr, Update::None, 0, false,
         "the update word is not + and a time in seconds since 1970"},
        {"A.ZIP -", "A.ZIP", nullptr, Update::None, 0, false,
         "the update word is not - and a time in seconds since 1970"},
        {"A.ZIP +99999999999999999999", "A.ZIP", nullptr, Update::None, 0, false,
         "the update word is not + and a time in seconds since 1970"},
        {"!secret", "!...", nullptr, Update::None, 0, false, "a password without a file name"},
        {"[FILES]", "[FILES]", nullptr, Update::None, 0, false, "a request list names no areas"},
        {"A\x1b[2J.ZIP", "A\x1b[2J.ZIP", nullptr, Update::None, 0, false,
         "control characters in the line"},
        {"!secret\x1b[2J", "!...", nullptr, Update::None, 0, false,
         "control characters in the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<RequestedFile> files = ParseRequestList(c.line);
        ASSERT_EQ(files.size(), 1u);
        const RequestedFile& f = files[0];
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.refused, c.refused);
        if (c.refused[0] != '\0')
            continue;
        EXPECT_EQ(f.password, c.password ? std::optional<std::string>(c.password) : std::nullopt);
        EXPECT_EQ(f.update, c.update);
        EXPECT_EQ(f.since, c.since);
        EXPECT_EQ(f.extraWords, c.extra);
    }
}

TEST(RequestList, SkipsBlankLinesAndKeepsLineNumbersAndStopsAtADosEnd) {
    std::vector<RequestedFile> files =
        ParseRequestList("ONE.ZIP\r\n\r\n   \r\nTWO.ZIP\r\n\x1AJUNK.ZIP\r\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "ONE.ZIP");
    EXPECT_EQ(files[0].line, 1u);
    EXPECT_EQ(files[1].name, "TWO.ZIP");
    EXPECT_EQ(files[1].line, 4u);
    EXPECT_TRUE(ParseRequestList("").empty());
}

TEST(RequestList, RefusesAnOverlongLineWithoutShowingItsPassword) {
    std::string line = "LONG.ZIP !hidden " + std::string(300, 'x');
    std::vector<RequestedFile> files = ParseRequestList(line + "\n!hidden " + line);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "LONG.ZIP");
    EXPECT_EQ(files[1].name, "!...");
    for (const RequestedFile& file : files) {
        EXPECT_EQ(file.refused, "a line over 255 characters");
        EXPECT_FALSE(file.password);
    }
}

TEST(RequestList, ABinaryFileIsNoRequestList) {
    try {
        ParseRequestList(std::string("A.ZIP\r\nB\0C\r\n", 11));
        FAIL() << "no error";
    } catch (const MailerFileError& e) {
        EXPECT_STREQ(e.what(), "holds a NUL byte: not a request list");
    }
}

}  // namespace
}  // namespace doorhost
