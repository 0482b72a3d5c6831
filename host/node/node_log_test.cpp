#include "host/node/node_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/node/signals.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

// A caller's request line with his escape sequences and line ends goes in as plain text.
TEST(NodeLog, ControlCharactersGoInEscaped) {
    TempDir temp;
    {
        NodeLog log(3, LogLevel::Info, temp.path() / "node.log");
        log.info("line \"\x1b[2J\x01\ttab\r\nnext\x7f\xE9\xC2\x9B\"");
    }
    std::string line = ReadFile(temp.path() / "node.log");
    ASSERT_GT(line.size(), 26u);
    EXPECT_EQ(line.substr(26),
              "node 3 info: line \"\\x1B[2J\\x01\\x09tab\\x0D\\x0Anext\\x7F\\xE9\\xC2\\x9B\"\n");
}

// Held lines wait for the flush, in their order, and a line too long to hold does not pass
// them; a fatal signal writes what is held before the process dies.
TEST(NodeLog, HeldLinesGoAtTheFlushOrAtAFatalSignal) {
    TempDir temp;
    fs::path file = temp.path() / "node.log";
    auto bodies = [&] {
        std::vector<std::string> got;
        std::istringstream lines(ReadFile(file));
        for (std::string line; std::getline(lines, line);)
            got.push_back(line.substr(line.find(' ') + 1, 40));
        return got;
    };
    {
        NodeLog log(2, LogLevel::Info, file);
        log.holdLines(true);
        log.info("first");
        log.debug("below the level");
        log.warning("second");
        EXPECT_EQ(ReadFile(file), "");
        log.flush();
        EXPECT_EQ(bodies(),
                  (std::vector<std::string>{"node 2 info: first", "node 2 warning: second"}));
        log.info("third");
        log.info(std::string(70 * 1024, 'x'));
        EXPECT_EQ(bodies().size(), 4u);
        EXPECT_EQ(bodies()[2], "node 2 info: third");
        log.info("fourth");
    }
    EXPECT_EQ(bodies().back(), "node 2 info: fourth");

    fs::remove(file);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallSignalHandlers();
        NodeLog log(2, LogLevel::Info, file);
        log.holdLines(true);
        log.error("the last words");
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(bodies(), std::vector<std::string>{"node 2 error: the last words"});
}

// ISO 8601 in local time with the zone's offset, so lines of nodes in different zones, or
// either side of a change of summer time, sort and compare.
TEST(NodeLog, TimestampsCarryTheirZone) {
    const char* before = std::getenv("TZ");
    std::string saved = before != nullptr ? before : "";
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "2023-11-14T22:13:20+00:00"},
        {"EST5", "2023-11-14T17:13:20-05:00"},
        {"IST-5:30", "2023-11-15T03:43:20+05:30"},
    };
    for (auto [zone, stamp] : cases) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(LogTimestamp(1700000000), stamp) << zone;
    }
    if (before != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A log in a directory to be made where the user may not make it: the reason is the directory's
// EACCES, not the ENOENT of opening a file in a directory that is not there. Root may make it
// anywhere, so as root the log is opened by a child that became nobody.
TEST(NodeLog, ADirectoryThatCannotBeMadeSaysWhy) {
    TempDir temp;
    fs::path dir = temp.path() / "logs";
    fs::create_directory(dir);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(dir.c_str(), 0555);
    fs::path file = dir / "filereq" / "node1.log";
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string why = "opened";
        if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
            try {
                NodeLog log(1, LogLevel::Info, file);
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        (void)!::write(said[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(said[1]);
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        why.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(why, "cannot open the log " + file.string() + ": cannot make " +
                       (dir / "filereq").string() + ": Permission denied");
}

}  // namespace
}  // namespace doorhost::testing
