#include "host/mailers/response_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/testing/files.h"

namespace doorhost {
namespace {

TEST(ResponseList, OneMarkAndAbsolutePathALine) {
    EXPECT_EQ(ResponseListText({{"/spool/out/FQ00ABCD.RSP", AfterSending::Delete},
                                {"/srv/files/a.zip", AfterSending::Keep},
                                {"/tmp/made.txt", AfterSending::DeleteIfSent}}),
              "-/spool/out/FQ00ABCD.RSP\n+/srv/files/a.zip\n=/tmp/made.txt\n");
    EXPECT_EQ(ResponseListText({}), "");
}

TEST(ResponseList, NeverListsAPathTheMailerWouldCutOrTakeFromItsOwnDirectory) {
    for (const char* path : {"files/a.zip", "/srv/my files/a.zip", "/srv/a\tb", "/srv/a\nb", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ListablePath(path));
        EXPECT_THROW(ResponseListText({{path, AfterSending::Keep}}), std::invalid_argument);
    }
    EXPECT_TRUE(ListablePath("/srv/files/a.zip"));
}

TEST(ResponseList, ReplacesTheListWhole) {
    testing::TempDir temp;
    std::filesystem::path list = temp.path() / "0001000f.rsp";
    WriteResponseList(list, "+/a\n+/b\n");
    WriteResponseList(list, "+/c\n");
    EXPECT_EQ(testing::ReadFile(list), "+/c\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_THROW(WriteResponseList(temp.path() / "no" / "x.rsp", ""), std::system_error);
}

}  // namespace
}  // namespace doorhost
