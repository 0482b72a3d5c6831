// An upload taken by rz from the caller's sz: one file within the cap, into a directory of
// its own, and nothing kept of anything else.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/transfers/program_transfer_test_support.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

using UploadTest = ProgramTransferTest;

TEST_F(UploadTest, ReceivesOneFileAndHandsItBack) {
    std::string request = "ALLFILES.TXT\r\n[utils]\r\nPK*.ZIP\r\n";
    callerFile("FileReq.001", request);
    startCaller({"sz", "-q", "--", "FileReq.001"});
    ReceiveResult result = transfer().receive(uploadDir(), 64 * 1024, channel);
    callerStatus();

    // Fatal, because the checks below read fields that mean something only for a received file.
    ASSERT_EQ(result.outcome, ReceiveResult::Received) << result.why;
    EXPECT_EQ(result.file.filename(), "FileReq.001");
    // Two levels up, since the file lies in a directory of its own beneath uploadDir(), not
    // directly in it.
    EXPECT_EQ(result.file.parent_path().parent_path(), uploadDir());
    EXPECT_EQ(result.size, request.size());
    EXPECT_EQ(ReadFile(result.file), request);
}

// What the caller sends that is not exactly one file within the cap: nothing is kept.
struct NotOneFile {
    const char* title;
    std::vector<std::string> caller;
    std::uint64_t cap;
    // Left open where the caller just goes away, so that the case does not depend on how the
    // receiver classes that ending.
    std::optional<ReceiveResult::Outcome> outcome;  // none: anything but Received
    const char* why;
    FILEREQ_PRINTS_AS_TITLE(NotOneFile)
};
using AnUploadOfNotOneFileWithinTheCap = ProgramTransferCases<NotOneFile>;

TEST_P(AnUploadOfNotOneFileWithinTheCap, IsRefused) {
    const NotOneFile& c = GetParam();
    // Every case gets all four files, and its command picks among them. At 1001 bytes edge.txt
    // passes the cap of 1000 by the least possible; a.txt and b.txt come to 4 bytes together, so
    // only their number can get them refused.
    callerFile("big.txt", std::string(50000, 'x'));
    callerFile("edge.txt", std::string(1001, 'x'));
    callerFile("a.txt", "a\n");
    callerFile("b.txt", "b\n");
    startCaller(c.caller);
    ReceiveResult result = transfer().receive(uploadDir(), c.cap, channel);
    if (c.outcome) {
        EXPECT_EQ(result.outcome, *c.outcome) << result.why;
    } else {
        EXPECT_NE(result.outcome, ReceiveResult::Received);
    }
    // An empty `why` in the row means the text is not checked, not that it must be empty.
    if (*c.why != '\0') {
        EXPECT_EQ(result.why, c.why);
    }
    // Subdirectories count as well: neither a partial file nor the directory made for the upload
    // may stay behind.
    EXPECT_TRUE(fs::is_empty(uploadDir()));
}

// The last row runs `sleep` in place of a sender: it offers no file and ends after 0.2 s, which
// stands for a caller who leaves.
INSTANTIATE_TEST_SUITE_P(
    , AnUploadOfNotOneFileWithinTheCap,
    ::testing::Values(NotOneFile{"over the cap",
                                 {"sz", "-q", "--", "big.txt"},
                                 1000,
                                 ReceiveResult::TooLarge,
                                 "larger than 1000 bytes"},
                      NotOneFile{"one byte over",
                                 {"sz", "-q", "--", "edge.txt"},
                                 1000,
                                 ReceiveResult::TooLarge,
                                 "larger than 1000 bytes"},
                      NotOneFile{"two files",
                                 {"sz", "-q", "--", "a.txt", "b.txt"},
                                 1000,
                                 ReceiveResult::Refused,
                                 "One file is taken, 2 were sent."},
                      NotOneFile{
                          "none: the caller hangs up", {"sleep", "0.2"}, 1000, std::nullopt, ""}),
    testhost::ByTitle());

}  // namespace
}  // namespace doorhost::testing
