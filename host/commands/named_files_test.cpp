// Files the host opens by a name from its configuration or the environment: a FIFO, a socket
// or a device in their place is one clear line, never a wait, and leaves nothing beside it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "host/base/descriptor.h"
#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

// Puts a FIFO, a socket or a device where the host expects a regular file and checks that it says
// so. The fixture writes a configuration and a mailer's request, and builds the command lines for
// a caller's session and for `doorhost srif`. A table of cases says how to point the host at the
// special file and where its message turns up: on standard error if the log is at fault, in the
// log otherwise. One loop makes the file, runs the case, looks for the message and clears up for
// the next.
const fs::path Demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";

enum class Kind { Fifo, Socket, Device };

// `path` made a `kind`; the socket's descriptor, which must stay open while it is used.
Descriptor Make(Kind kind, const fs::path& path) {
    if (kind == Kind::Fifo) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    // A FIFO needs no descriptor kept, and for a device nothing is made: the test uses one the
    // system already has.
    if (kind != Kind::Socket)
        return Descriptor();
    // bind is what creates the file at `path`. SOCK_CLOEXEC keeps the descriptor out of the
    // programs the test starts.
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, so the zero from the initialisation still
    // ends the name.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string KindText(Kind kind) {
    return kind == Kind::Fifo     ? "a FIFO, not a regular file"
           : kind == Kind::Socket ? "a socket, not a regular file"
                                  : "a device, not a regular file";
}

// The members are public because the case functions reach them through a NamedFilesTest&, which
// protected access would not allow from inside a test's own derived class.
class NamedFilesTest : public ::testing::Test {
  public:
    NamedFilesTest() {
        fs::create_directories(temp.path() / "system");
        std::ofstream(config()) << "[drives]\nC = \"" << Demo.string()
                                << "\"\n[[areas]]\nname = \"DOCS\"\ndir = \""
                                << (Demo / "areas" / "docs").string()
                                << "\"\n[mailers]\nareas = [\"DOCS\"]\n";
        std::ofstream(temp.path() / "x.req") << "RULES.TXT\r\n";
        std::ofstream(temp.path() / "x.srf")
            << "Sysop Ivan Petrov\nAKA 2:5020/1@fidonet\nBaud 115200\nTime -1\nRequestList "
            << (temp.path() / "x.req").string() << "\nResponseList "
            << (temp.path() / "x.rsp").string()
            << "\nRemoteStatus PROTECTED\nSystemStatus LISTED\n";
    }
    fs::path config() const { return temp.path() / "doorhost.toml"; }
    fs::path log() const { return temp.path() / "node.log"; }
    std::vector<std::string> Session(std::vector<std::string> options) const {
        std::vector<std::string> command = {DOORHOST_BINARY,
                                            "--config",
                                            config().string(),
                                            "--system-dir",
                                            (temp.path() / "system").string(),
                                            "--download-dir",
                                            (temp.path() / "downloads").string(),
                                            "--summary-pause",
                                            "0"};
        // The log under test replaces the usual one: the default is added only if the caller's
        // options name no --log-file.
        if (std::find(options.begin(), options.end(), "--log-file") == options.end())
            options.insert(options.end(), {"--log-file", log().string()});
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT"});
        return command;
    }
    std::vector<std::string> Srif(std::vector<std::string> options) const {
        std::vector<std::string> command = {DOORHOST_BINARY, "srif", "--config", config().string()};
        if (std::find(options.begin(), options.end(), "--log-file") == options.end())
            options.insert(options.end(), {"--log-file", log().string()});
        command.insert(command.end(), options.begin(), options.end());
        command.push_back((temp.path() / "x.srf").string());
        return command;
    }
    // A whole session: the menu, `keys`, then Q; what the log says once it has `until`.
    std::string Call(const std::vector<std::string>& command, const std::string& keys,
                     const std::string& until) {
        // The terminal goes on being read while the log is polled, and Q is sent only once the
        // line is there or the wait has failed. The exit status must be 0: a bad ledger or DSZLOG
        // does not bring the session down.
        PtySession door(command);
        EXPECT_TRUE(door.waitForScreen("Select:")) << ReadFile(log());
        door.send(keys);
        EXPECT_TRUE(door.readUntil([&] {
            return ReadFile(log()).find(until) != std::string::npos;
        })) << ReadFile(log());
        door.send("q");
        EXPECT_EQ(door.waitExit(), 0);
        return ReadFile(log());
    }

    TempDir temp;
};

TEST_F(NamedFilesTest, AFifoSocketOrDeviceIsOneLineNeverAWait) {
    struct Case {
        const char* what;
        std::vector<Kind> kinds;
        // Runs with the special file at `path`; what it said, where the line is looked for.
        std::function<std::string(NamedFilesTest&, const fs::path& path)> run;
        // The @ stands for the path, which is known only when the loop has made the file.
        std::string line;  // before the kind's words
    };
    const Case cases[] = {
        {"the log",
         {Kind::Fifo, Kind::Socket, Kind::Device},
         [](NamedFilesTest& t, const fs::path& path) {
             // A log that can't be opened stops the host with status 2 before there is a session,
             // so no terminal is needed.
             RunResult r = RunProgram(t.Session({"--log-file", path.string()}));
             EXPECT_EQ(r.status, 2);
             return r.err;
         },
         "doorhost: cannot open the log @: "},
        {"the ledger",
         {Kind::Fifo, Kind::Device},
         [](NamedFilesTest& t, const fs::path& path) {
             // The ledger is opened when first needed: at the download.
             return t.Call(t.Session({"--ledger", path.string()}), "a", "ledger");
         },
         "ledger @: cannot open it: "},
        {"DSZLOG",
         {Kind::Fifo, Kind::Socket, Kind::Device},
         [](NamedFilesTest& t, const fs::path& path) {
             ::setenv("DSZLOG", path.c_str(), 1);
             // The session inherits the variable from the test process; it is removed afterwards
             // so that later cases run without it.
             std::string said = t.Call(t.Session({}), "a", "DSZLOG");
             ::unsetenv("DSZLOG");
             return said;
         },
         "DSZLOG @ not written: "},
        {"doorhost srif's log",
         {Kind::Fifo, Kind::Socket},
         [](NamedFilesTest& t, const fs::path& path) {
             RunResult r = RunProgram(t.Srif({"--log-file", path.string()}));
             EXPECT_EQ(r.status, 2);
             return r.err;
         },
         "doorhost srif: cannot open the log @: "},
        {"doorhost srif's ledger",
         {Kind::Fifo},
         [](NamedFilesTest& t, const fs::path& path) {
             std::string text = ReadFile(t.config());
             // The key goes in front of the old text since TOML would count a line added at the
             // end as part of [mailers].
             std::ofstream(t.config()) << "ledger = \"" << path.string() << "\"\n" << text;
             RunResult r = RunProgram(t.Srif({}));
             // The run still succeeds: the ledger's trouble is a line in the log, not a failure of
             // the request.
             EXPECT_EQ(r.status, 0) << r.err;
             std::ofstream(t.config()) << text;
             return ReadFile(t.log());
         },
         "ledger @: cannot open it: "},
    };
    int n = 0;
    for (const Case& c : cases)
        for (Kind kind : c.kinds) {
            // The number rises only for files made here, so their names differ: special-0,
            // special-1 and so on. /dev/null is used in place and must not be removed below.
            fs::path path = kind == Kind::Device ? fs::path("/dev/null")
                                                 : temp.path() / ("special-" + std::to_string(n++));
            SCOPED_TRACE(std::string(c.what) + " is " + KindText(kind));
            // Held to the end of this pass, so the socket stays open during the run.
            Descriptor socket = Make(kind, path);
            std::string line = c.line;
            // For the ledger and /dev/null the text looked for becomes "ledger /dev/null: cannot
            // open it: a device, not a regular file".
            line.replace(line.find('@'), 1, path.string());
            std::string said = c.run(*this, path);
            EXPECT_NE(said.find(line + KindText(kind)), std::string::npos) << said;
            // SQLite names its side files after the database, such as special-2-journal or
            // special-2-wal; the test is for names that begin with the path and a dash.
            if (kind != Kind::Device) {
                // Nothing beside it: no journal, no WAL.
                for (const auto& entry : fs::directory_iterator(temp.path()))
                    EXPECT_EQ(entry.path().string().rfind(path.string() + "-", 0),
                              std::string::npos)
                        << entry.path();
                fs::remove(path);
            }
            // Later cases search the same log, and a line left from this one could satisfy them.
            fs::remove(log());
        }
}

}  // namespace
}  // namespace doorhost::testing
