// For the transfer tests: the caller's end of the line, with his terminal program (lrzsz too)
// on one end of a socket pair and the transfer on the other, and the senders that stand in for
// sz where a test needs one that stops, fails or waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/connections/connection.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/testing/stand_ins.h"
#include "host/transfers/program_transfer.h"
#include "tests/case_name.h"

namespace doorhost::testing {

// TMPDIR for the scope: where the transfer makes its private directory.
class TemporaryDirectoryIs {
  public:
    explicit TemporaryDirectoryIs(const std::filesystem::path& dir);
    ~TemporaryDirectoryIs();
    TemporaryDirectoryIs(const TemporaryDirectoryIs&) = delete;
    TemporaryDirectoryIs& operator=(const TemporaryDirectoryIs&) = delete;

  private:
    std::optional<std::string> old_;
};

class ProgramTransferTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path callerDir() const { return temp.path() / "caller"; }
    std::filesystem::path hostDir() const { return temp.path() / "host"; }
    std::filesystem::path uploadDir() const { return temp.path() / "upload"; }

    // Runs the caller's program in its directory on his end of the connection.
    void startCaller(const std::vector<std::string>& arguments);
    // The caller's program on `terminal`, his end of a doorhost's connection.
    void callerStartsOn(int terminal, const std::vector<std::string>& arguments);
    int callerStatus();
    // nullopt: the caller's program still runs after `bound`.
    std::optional<int> callerEndsWithin(std::chrono::seconds bound);
    // What the caller's programs wrote to their standard error.
    std::string callerSaid() const;
    void callerFile(const std::string& leaf, const std::string& bytes) const;

    // ZMODEM alone, as doorhost's default, on the line (opened as stdio unless a test opened
    // it otherwise).
    ProgramTransfer transfer(ProgramTransfer::Programs programs = {},
                             std::optional<ProgramTransfer::Clock::time_point> deadline = {});
    // `leaf` in the host's directory holding `bytes`, checked for sending.
    OutgoingFile outgoing(const std::string& leaf, const std::string& bytes) const;
    // A sender that runs `body` instead of a program.
    std::string senderThat(StandIns::Body body) { return standIns.add("sender", std::move(body)); }

    TempDir temp;
    FakeChannel channel;
    StandIns standIns;
    std::unique_ptr<Connection> connection;  // over fds[0]
    int fds[2] = {-1, -1};
    pid_t caller = -1;
};

// ProgramTransferTest over a table of cases, each its own test on a line of its own. A case
// has a `title` that names it.
template <class Case>
class ProgramTransferCases : public ProgramTransferTest,
                             public ::testing::WithParamInterface<Case> {};

// sz's first frames and a little data, as `sz "$@" | dd bs=1 count=3000` has them: the
// caller's rz is then receiving the file. `then` is what the sender does next.
StandIns::Body Midway(std::function<int()> then);
int Exits3();
int DiesOfSigkill();
int SleepsAMinute();

// lrzsz's words for a cancel that came in a header or in the data.
bool SaysCancelled(const std::string& said);

}  // namespace doorhost::testing
