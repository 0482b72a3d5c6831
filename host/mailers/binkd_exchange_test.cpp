// Two of Debian's binkd on loopback: node A polls node B with a .REQ, B's binkd runs
// `doorhost srif` on it, and what reaches A's inbound is checked file by file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/testing/doorhost_call.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"

namespace doorhost {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Debian puts binkd in /usr/sbin, which a user's PATH may lack.
fs::path FindBinkd() {
    std::string dirs = "/usr/sbin:/usr/local/sbin";
    if (const char* path = std::getenv("PATH"))
        dirs = std::string(path) + ":" + dirs;
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / "binkd").c_str(), X_OK) == 0)
            return fs::path(dir) / "binkd";
    return {};
}

// A loopback port nobody holds now: the kernel's pick for port 0.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// One binkd run in `dir`, in a process group of its own so that its session children go with
// it; stopped, if still running, when this ends.
class Mailer {
  public:
    Mailer(const fs::path& dir, std::vector<std::string> arguments) {
        std::vector<char*> argv = testing::Argv(arguments);
        std::string out = (dir / "binkd.out").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            int null = ::open("/dev/null", O_RDONLY);
            if (fd < 0 || null < 0 || ::chdir(dir.c_str()) != 0)
                ::_exit(127);
            ::dup2(null, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ > 0) {
            ::setpgid(pid_, pid_);
            group_ = pid_;
        }
    }
    ~Mailer() { stop(); }
    Mailer(const Mailer&) = delete;
    Mailer& operator=(const Mailer&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }
    // Waits until it has ended, `limit` at most; whether it has.
    bool waitEnd(std::chrono::milliseconds limit) {
        Clock::time_point deadline = Clock::now() + limit;
        while (running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !running();
    }
    void stop() {
        if (running()) {
            ::kill(-group_, SIGTERM);
            if (!waitEnd(std::chrono::seconds(5))) {
                ::kill(-group_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
                pid_ = -1;
            }
        }
        if (group_ > 0)
            ::kill(-group_, SIGKILL);  // a session's child that outlived binkd
        group_ = -1;
    }

  private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int status_ = 0;
};

// One node's binkd.conf: its own outbound, inbound and log under `dir`, the other node at
// `port` on loopback with the session password both share.
std::string BinkdConf(const fs::path& dir, int me, int them, int port, const std::string& extra) {
    std::ostringstream conf;
    std::string d = dir.string();
    conf << "domain fidonet " << d << "/outbound 2\n"
         << "address 2:5020/" << me << "@fidonet\n"
         << "sysname \"Node " << me << "\"\nsysop \"Sysop " << me << "\"\n"
         << "location \"loopback\"\nnodeinfo 115200,TCP,BINKP\n"
         << "inbound " << d << "/inbound\ninbound-nonsecure " << d << "/inbound-unsecure\n"
         << "temp-inbound " << d << "/temp\n"
         << "listen 127.0.0.1\niport " << port << "\noport " << port << "\n"
         << "timeout 20s\nconnect-timeout 10s\n"
         << "log " << d << "/binkd.log\nloglevel 4\npid-file " << d << "/binkd.pid\n"
         << "node 2:5020/" << them << "@fidonet 127.0.0.1:" << port << " Sesame4Link\n"
         << extra;
    return conf.str();
}

TEST(BinkdExchangeTest, APollWithARequestBringsExactlyTheFilesDueAndTheResults) {
    fs::path binkd = FindBinkd();
    if (binkd.empty())
        GTEST_SKIP() << "binkd is not installed (scripts/setup-deps installs it)";

    testing::TempDir temp;
    fs::path a = temp.path() / "a", b = temp.path() / "b";
    for (const fs::path& node : {a, b})
        for (const char* sub : {"outbound", "inbound", "inbound-unsecure", "temp"})
            fs::create_directories(node / sub);
    fs::path files = temp.path() / "files", magic = temp.path() / "magic";
    fs::create_directories(files);
    fs::create_directories(magic);
    std::map<std::string, fs::path> due;  // what A must get: its name there, the file sent
    unsigned seed = 1;
    for (const char* name : {"HELLO.TXT", "ONE.ZIP", "TWO.ZIP", "SECRET.ZIP", "OTHER.TXT"}) {
        Write(files / name, testing::Binary(1000 * seed, seed));
        ++seed;
    }
    Write(magic / "WELCOME.TXT", testing::Binary(777, 9));
    for (const char* name : {"HELLO.TXT", "ONE.ZIP", "TWO.ZIP", "SECRET.ZIP"})
        due[name] = files / name;
    due["WELCOME.TXT"] = magic / "WELCOME.TXT";

    fs::path config = b / "doorhost.toml";
    Write(config, "[log]\nfile = \"" + (b / "filereq.log").string() +
                      "\"\nlevel = \"info\"\n\n"
                      "[[areas]]\nname = \"FILES\"\ndir = \"" +
                      files.string() +
                      "\"\npasswords = { \"secret.zip\" = \"Open4Me\" }\n\n"
                      "[magic]\nWELCOME = \"" +
                      (magic / "WELCOME.TXT").string() + "\"\n\n[mailers]\nareas = [\"FILES\"]\n");
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    // The request for B, net 5020 node 2, in A's outbound under its BSO name.
    Write(a / "outbound" / "139c0002.req",
          "HELLO.TXT\r\n*.ZIP\r\nWELCOME\r\nSECRET.ZIP\r\nSECRET.ZIP !Open4Me\r\nNOPE.ZIP\r\n");

    // B listens on a port nobody held a moment ago; should another take it meanwhile, B ends
    // and another port is tried.
    std::unique_ptr<Mailer> server;
    int port = -1;
    auto listening = [](int at) { return "servmgr listen on 127.0.0.1:" + std::to_string(at); };
    for (int attempt = 0; attempt < 3 && !server; ++attempt) {
        port = FreePort();
        ASSERT_GT(port, 0);
        fs::remove(b / "binkd.log");
        Write(b / "binkd.conf",
              BinkdConf(b, 2, 1, port,
                        "exec \"" + std::string(DOORHOST_BINARY) + " srif --config " +
                            config.string() + " *S\" *.req\n"));
        server = std::make_unique<Mailer>(
            b, std::vector<std::string>{binkd.string(), "-s", "-q", "binkd.conf"});
        ASSERT_TRUE(server->started());
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (server->running() && Clock::now() < deadline &&
               testing::ReadFile(b / "binkd.log").find(listening(port)) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!server->running())
            server.reset();
    }
    ASSERT_TRUE(server) << testing::ReadFile(b / "binkd.log") << testing::ReadFile(b / "binkd.out");
    ASSERT_NE(testing::ReadFile(b / "binkd.log").find(listening(port)), std::string::npos)
        << testing::ReadFile(b / "binkd.log");

    Write(a / "binkd.conf", BinkdConf(a, 1, 2, port, ""));
    {
        Mailer poll(a, {binkd.string(), "-p", "-q", "-P", "2:5020/2@fidonet", "binkd.conf"});
        ASSERT_TRUE(poll.started());
        // binkd's status says nothing of the call; what arrived does.
        ASSERT_TRUE(poll.waitEnd(std::chrono::seconds(40))) << testing::ReadFile(a / "binkd.log");
    }
    server->stop();

    std::string log = testing::ReadFile(a / "binkd.log") + testing::ReadFile(b / "binkd.log") +
                      testing::ReadFile(b / "filereq.log");
    std::set<std::string> arrived;
    fs::path results;
    for (const fs::directory_entry& entry : fs::directory_iterator(a / "inbound")) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("FQ") && entry.path().extension() == ".RSP")
            results = entry.path();
        else
            arrived.insert(name);
    }
    std::set<std::string> expected;
    for (const auto& [name, file] : due) expected.insert(name);
    EXPECT_EQ(arrived, expected) << log;
    for (const auto& [name, file] : due)
        EXPECT_TRUE(testing::ReadFile(a / "inbound" / name) == testing::ReadFile(file)) << name;
    EXPECT_TRUE(fs::is_empty(a / "inbound-unsecure"));
    ASSERT_FALSE(results.empty()) << log;
    std::string text = testing::ReadFile(results);
    std::size_t blank = text.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "File request of 2:5020/1@fidonet (Sysop 1)");
    EXPECT_EQ(text.substr(blank + 4),
              "  HELLO.TXT                     found, 1,000 bytes\r\n"
              "  *.ZIP                         2 files, 5,000 bytes; 1 file refused: password "
              "required\r\n"
              "  WELCOME                       magic WELCOME: WELCOME.TXT, 777 bytes\r\n"
              "  SECRET.ZIP                    refused: password required\r\n"
              "  SECRET.ZIP                    protected: sent if its password is right\r\n"
              "  NOPE.ZIP                      not found\r\n"
              "\r\n"
              "5 files, 10,777 bytes in all.\r\n");
    // The area's files stay with B; the results text was B's to delete once sent.
    for (const auto& [name, file] : due) EXPECT_TRUE(fs::exists(file)) << name;
    EXPECT_FALSE(fs::exists(b / "outbound" / results.filename()));
    EXPECT_FALSE(fs::exists(a / "outbound" / "139c0002.req"));
}

}  // namespace
}  // namespace doorhost
