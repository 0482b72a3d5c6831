// The end of a YMODEM batch behind doorhost, with the caller's own telnet client and rb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/base/counts.h"
#include "host/testing/bbs_relay.h"
#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// rb ACKs the empty header that ends the batch and ends at once: it drains its line and
// flushes both ways (lrzsz's io_mode). Hooked on his telnet client's pty, as zssh's rz and rb
// are, the drain waits for nothing and the flush of the master's output throws away what the
// pty has not yet handed to its other side, often that ACK: his telnet never reads it, and sb
// would send the header again for ten minutes. doorhost answers a header left unanswered by a
// quiet line, so the batch ends whether the ACK came or not. rb also flushes its input after
// each "C" that asks for a header, and a header back before that flush was lost: doorhost
// holds the answer to a "C" a little. Plain lrzsz rb (on a socket of his terminal's) in
// every other run. Twenty batches in four calls of five (so ctest runs the calls side by
// side), each file byte for byte, each rb done, each batch counted as sent.
class YmodemBatchEnd : public ::testing::TestWithParam<int> {};

TEST_P(YmodemBatchEnd, EveryBatchEndsThroughZsshStyleAndPlainRb) {
    if (!Installed("sb") || !Installed("rb") || !Installed("telnet"))
        GTEST_SKIP() << "lrzsz or telnet is not installed";
    TempDir temp;
    const std::string dense = Dense(6000, 3);
    std::ofstream(temp.path() / "dense.bin", std::ios::binary) << dense;
    fs::path config = temp.path() / "doorhost.toml", system = temp.path() / "system";
    fs::create_directories(system);
    std::ofstream(config) << "[transfer]\nprotocols = [\"ymodem\"]\n[drives]\nC = \""
                          << temp.path().string() << "\"\n";
    DoorhostCall door(temp.path());
    door.probeAnswer = "\x1b[1;2R";
    BbsLine line{.door = BbsLine::Door::Handover, .greeting = "\xFF\xFD\x18"};
    BbsRelay bbs(line);
    ASSERT_NO_FATAL_FAILURE(door.dialIn(bbs.port()));
    pid_t host = bbs.start(
        {DOORHOST_BINARY, "--config", config.string(), "--system-dir", system.string(),
         "--log-file", door.log().string(), "--summary-pause", "0", "--connection", "socket",
         "--socket-fd", std::to_string(BbsRelay::DoorSocket), DOORHOST_IMAGE, "/A=C:\\DENSE.BIN"},
        door.errors());
    ASSERT_GT(host, 0);
    door.adopt(host);
    const int runs = 5;
    const std::string done = "1 file, " + GroupDigits(dense.size()) + " bytes in ";
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("batch " + std::to_string(run + 1));
        bool hooked = (GetParam() + run) % 2 == 0;
        ASSERT_TRUE(door.waitFor("Select"));
        door.key("A");
        ASSERT_TRUE(door.waitFor("YMODEM download: 1 file, "));
        int status = hooked ? door.hookCaller({"rb", "-q"}) : door.runCaller({"rb", "-q"});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (hooked ? "hooked" : "plain") << " rb: " << status << " " << door.callerSaid();
        ASSERT_TRUE(door.waitFor(done));
        EXPECT_TRUE(ReadFile(door.callerDir() / "dense.bin") == dense)
            << "the file did not arrive as it was sent";
        fs::remove(door.callerDir() / "dense.bin");
    }
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = ReadFile(door.log());
    EXPECT_EQ(Count(log, " bytes) by YMODEM"), static_cast<std::size_t>(runs)) << log;
    EXPECT_EQ(Count(log, "not sent "), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Call, YmodemBatchEnd, ::testing::Range(1, 5));

}  // namespace
}  // namespace doorhost::testing
