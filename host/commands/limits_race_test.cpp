// Daily limits when many nodes decide at once: sixteen sessions of one caller and eight runs of
// `doorhost srif` for one remote start together on one ledger, round after round, and what
// the callers' rz received and the response lists named never passes a limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

// Plays the busiest moment of a day's limits with real processes and checks how many files got
// through in all. A round gets a fresh directory, configuration and ledger, then starts one thread
// per session; a thread drives its door up to the menu, uploading a request first unless the A key
// is tested, and stops at a shared barrier. The main thread arrives there last in number, then
// forks the mailer runs while the sessions make their choice. Files in the callers' directories
// and area paths in the response lists are then added up and compared with exact totals.
constexpr int Sessions = 16;
constexpr int MailerRuns = 8;
constexpr int RoundsEach = 5;  // of each kind: 20 in all
constexpr std::size_t FileBytes = 100;
// More files than any limit here lets through (at most 4), so the limit and not the size of the
// area decides the totals.
constexpr int AreaFiles = 8;
constexpr int MailerFilesPerDay = 3;

// A zero in dailyFiles or dailyBytes leaves that limit off: the row with dailyFiles 0 still
// expects 3 files, from 300 bytes a day at 100 bytes a file.
struct RoundKind {
    const char* name;
    std::uint64_t dailyFiles;
    std::uint64_t dailyBytes;
    enum { Batch, OneName, Single } how;  // a batch of *.TXT, a batch of one name, the A key
    int expected;                         // files the callers get in all
};
const RoundKind Kinds[] = {
    {"BatchAgainstDailyFiles", 4, 0, RoundKind::Batch, 4},
    {"BatchAgainstDailyBytes", 0, 3 * FileBytes, RoundKind::Batch, 3},
    {"TheLastFileAllowedOneNameEach", 1, 0, RoundKind::OneName, 1},
    {"SingleFileDownloads", 1, 0, RoundKind::Single, 1},
};

void PrintTo(const RoundKind& kind, std::ostream* out) {
    *out << kind.name;
}

// Whatever lies in the directory counts as received, except the request that the test itself put
// there for the upload.
int Received(const fs::path& dir) {
    int got = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        got += entry.path().filename() != "myreq.txt" ? 1 : 0;
    return got;
}

// One caller's session: up to the barrier as it comes, then D (or A) at once with the others;
// the files his rz received.
void Call(const fs::path& dir, const fs::path& config, int node, const RoundKind& kind,
          std::barrier<>& together, int& got) {
    DoorhostCall door(dir, config);
    // With OneName, node % 8 + 1 spreads the names: node 1 asks for A2.TXT, nodes 8 and 16 both
    // for A1.TXT. The stream is a temporary, so the file is closed before sz reads it.
    std::ofstream(door.callerDir() / "myreq.txt", std::ios::binary)
        << (kind.how == RoundKind::OneName ? "A" + std::to_string(node % AreaFiles + 1) + ".TXT\r\n"
                                           : std::string("[RACE]\r\n*.TXT\r\n"));
    Launcher launcher;
    launcher.options = {"--node",      std::to_string(node), "--user",
                        "Race Caller", "--charset",          "cp437"};
    door.start(launcher);
    // A failure up to the barrier is kept in `ready` and not returned at once: a thread that never
    // arrived would leave all the others, and the main thread, waiting for good.
    bool ready = door.waitFor("Select");
    if (ready && kind.how != RoundKind::Single) {
        door.key("U");
        ready = door.waitFor("ZMODEM upload:") &&
                door.runCaller({"sz", "-q", "--", "myreq.txt"}) == 0 && door.waitFor("Received ");
        door.key("\r");
        ready = ready && door.waitFor("Select");
    }
    together.arrive_and_wait();
    if (!ready)
        return;
    // Index 0 is the text that leads to a download; the other one is the host's refusal, an
    // expected end for most of the sixteen.
    int sending = -1;
    if (kind.how == RoundKind::Single) {
        door.key("A");
        sending = door.waitForOneOf({"ZMODEM download: ", "over your daily limit"});
    } else {
        door.key("D");
        sending = door.waitForOneOf({"[Y/n] ", "Nothing to send."});
        if (sending == 0) {
            door.key("Y");
            door.waitFor("ZMODEM download: ");
        }
    }
    if (sending == 0) {
        // The summary comes once the host's sz has ended: whatever it sent is in by then.
        int status = door.runCaller({"rz", "-q"}, " bytes in ");
        EXPECT_TRUE(status == 0 || door.lostEnd()) << status << door.callerSaid();
    }
    if (door.waitFor("Select"))
        door.key("q");
    EXPECT_EQ(door.end(), 0) << ReadFile(door.errors());
    // Counted after the session has ended. Each thread writes its own element of the vector, so no
    // lock is needed.
    got = Received(door.callerDir());
}

// Eight mailers' runs for one remote at once; the area's files their response lists name.
int MailersAtOnce(const fs::path& dir, const fs::path& config, const fs::path& area) {
    std::vector<pid_t> runs;
    for (int i = 0; i < MailerRuns; ++i) {
        fs::path run = dir / ("mailer-" + std::to_string(i));
        fs::create_directories(run);
        std::ofstream(run / "x.req") << "*.TXT\r\n";
        std::ofstream(run / "x.srf")
            << "Sysop Ivan Petrov\nAKA 2:5020/1@fidonet\nBaud 115200\nTime -1\nRequestList "
            << (run / "x.req").string() << "\nResponseList " << (run / "x.rsp").string()
            << "\nRemoteStatus PROTECTED\nSystemStatus LISTED\n";
        std::vector<std::string> args = {DOORHOST_BINARY, "srif", "--config", config.string(),
                                         (run / "x.srf").string()};
        // Built before the fork, because other threads are running: the child of a threaded
        // process may call little more than execv and _exit until it has become another program.
        std::vector<char*> argv = Argv(args);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        runs.push_back(pid);
    }
    int listed = 0;
    for (int i = 0; i < MailerRuns; ++i) {
        // Starts as a failure, so a waitpid that sets nothing is noticed. A raw status of 0 means
        // the run exited with 0 and no signal ended it.
        int status = -1;
        ::waitpid(runs[static_cast<std::size_t>(i)], &status, 0);
        EXPECT_EQ(status, 0);
        std::ifstream list(dir / ("mailer-" + std::to_string(i)) / "x.rsp");
        for (std::string line; std::getline(list, line);)
            listed += line.find(area.string()) != std::string::npos ? 1 : 0;
    }
    return listed;
}

class LimitsRaceTest : public ::testing::TestWithParam<RoundKind> {};

TEST_P(LimitsRaceTest, NodesDecidingAtOnceNeverPassADailyLimit) {
    const RoundKind& kind = GetParam();
    TempDir temp;
    fs::path area = temp.path() / "race";
    fs::create_directories(area);
    for (int i = 1; i <= AreaFiles; ++i)
        std::ofstream(area / ("A" + std::to_string(i) + ".TXT")) << std::string(FileBytes, 'x');
    for (int round = 0; round < RoundsEach; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The ledger lives in here, so the files counted in one round don't use up the limits of
        // the next.
        fs::path dir = temp.path() / ("round-" + std::to_string(round));
        fs::create_directories(dir);
        fs::path config = dir / "doorhost.toml";
        std::ofstream(config) << "ledger = \"" << (dir / "filereq.db").string() << "\"\n"
                              << "[drives]\nC = \""
                              << (fs::path(DOORHOST_SOURCE_DIR) / "demo").string() << "\"\n"
                              << "[[areas]]\nname = \"RACE\"\ndir = \"" << area.string() << "\"\n"
                              << "[limits]\ndaily_files = " << kind.dailyFiles
                              << "\ndaily_bytes = " << kind.dailyBytes << "\n"
                              << "[mailers]\nareas = [\"RACE\"]\nfiles_per_day = "
                              << MailerFilesPerDay << "\n";
        // One place more than there are sessions: the main thread takes it, so no mailer starts
        // before every session stands at its choice.
        std::barrier together(Sessions + 1);
        std::vector<int> got(Sessions, 0);
        std::vector<std::thread> callers;
        for (int node = 1; node <= Sessions; ++node)
            callers.emplace_back(Call, dir / ("node-" + std::to_string(node)), config, node,
                                 std::cref(kind), std::ref(together),
                                 std::ref(got[static_cast<std::size_t>(node - 1)]));
        together.arrive_and_wait();
        int listed = MailersAtOnce(dir, config, area);
        for (std::thread& t : callers) t.join();
        int received = 0;
        for (int n : got) received += n;
        // Equality catches both faults: a file too many, and a limit that refused files it still
        // had room for.
        EXPECT_EQ(received, kind.expected);
        EXPECT_EQ(listed, MailerFilesPerDay);
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, LimitsRaceTest, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<RoundKind>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace doorhost::testing
