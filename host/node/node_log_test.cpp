#include "host/node/node_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20),
              "node 3 info: line \"\\x1B[2J\\x01\\x09tab\\x0D\\x0Anext\\x7F\\xE9\\xC2\\x9B\"\n");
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
