#include "host/web/web_test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "host/ledger/sqlite_ledger.h"

namespace doorhost::testing {
namespace fs = std::filesystem;
namespace {

void WriteRandom(const fs::path& file, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The server gives root up for nobody: what it reads and writes must be nobody's.
void GiveToNobody(const fs::path& dir) {
    if (::geteuid() != 0)
        return;
    passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return;
    // A file left root's fails its test by what the server says of it.
    if (::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            return;
}

}  // namespace

std::string CurlResult::header(const std::string& name) const {
    std::istringstream lines(headers);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            found = line.substr(name.size() + 1);
            while (!found.empty() && (found.front() == ' ')) found.erase(0, 1);
            while (!found.empty() && (found.back() == '\r' || found.back() == ' '))
                found.pop_back();
        }
    }
    return found;
}

CurlResult Curl(const fs::path& dir, const std::string& arguments) {
    static int count = 0;
    std::string n = std::to_string(::getpid()) + "-" + std::to_string(++count);
    fs::path body = dir / ("curl-body-" + n), headers = dir / ("curl-headers-" + n);
    std::string command = "curl -s --max-time 60 -o '" + body.string() + "' -D '" +
                          headers.string() + "' -w '%{http_code}' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string code;
    char buffer[64];
    for (std::size_t got;
         pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        code.append(buffer, got);
    if (pipe != nullptr)
        ::pclose(pipe);
    CurlResult r;
    r.status = std::atoi(code.c_str());
    r.headers = ReadFile(headers);
    r.body = ReadFile(body);
    fs::remove(body);
    fs::remove(headers);
    return r;
}

WebSystem::WebSystem(const std::string& web) {
    fs::path root = temp_.path();
    fs::create_directories(root / "system");
    fs::create_directories(root / "areas" / "docs");
    fs::create_directories(root / "areas" / "games");
    std::ofstream(root / "areas" / "docs" / "RULES.TXT") << "Be kind.\r\n";
    WriteRandom(root / "areas" / "docs" / "BINARY.BIN", 300 * 1000, 1);
    WriteRandom(root / "areas" / "games" / "DOOM.ZIP", 1000 * 1000, 2);
    std::ofstream(root / "areas" / "games" / "RULES.TXT") << "No cheats.\r\n";
    std::ofstream(root / "secret.txt") << "not in any area\n";
    std::ofstream config(root / "doorhost.toml");
    config << "system_dir = \"system/\"\nledger = \"system/filereq.db\"\n"
              "[[areas]]\nname = \"DOCS\"\ndir = \"areas/docs\"\n"
              "[[areas]]\nname = \"GAMES\"\ndir = \"areas/games\"\n"
              "[web]\nurl = \"https://bbs.example/filereq\"\nport = 0\n"
              "requests_per_minute = 100000\nconnections_per_address = 200\n"
           << (::geteuid() == 0 ? "user = \"nobody\"\n" : "") << web;
    // The ledger made as the first session makes it.
    SqliteLedger made(ledgerFile(), {});
}

WebSystem::~WebSystem() {
    stop();
}

fs::path WebSystem::file(const std::string& areaAndName) const {
    std::size_t slash = areaAndName.find('/');
    std::string area = areaAndName.substr(0, slash);
    for (char& c : area) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return temp_.path() / "areas" / area / areaAndName.substr(slash + 1);
}

std::string WebSystem::grant(const std::vector<std::string>& files, int uses,
                             const std::string& caller, std::time_t granted) {
    SqliteLedger::Options options;
    if (granted != 0)
        options.clock = [granted] { return granted; };
    SqliteLedger ledger(ledgerFile(), {}, options);
    ledger.startSession(caller, 1);
    std::vector<LinkedFile> linked;
    for (const std::string& f : files)
        linked.push_back({f.substr(0, f.find('/')), f.substr(f.find('/') + 1), file(f),
                          static_cast<std::uint64_t>(fs::file_size(file(f)))});
    std::optional<std::string> token = ledger.linked(linked, {std::chrono::hours(24), uses});
    ledger.endSession(0, "left");
    if (!token)
        ADD_FAILURE() << "no link was granted";
    return token.value_or("");
}

bool WebSystem::start() {
    GiveToNobody(temp_.path());
    fs::path err = temp_.path() / "web.err";
    pid_ = ::fork();
    if (pid_ == 0) {
        std::string config = (temp_.path() / "doorhost.toml").string();
        FILE* out = std::freopen(err.c_str(), "w", stderr);
        (void)out;
        ::execl(DOORHOST_BINARY, DOORHOST_BINARY, "web", "--config", config.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        std::string said = ReadFile(err);
        std::size_t at = said.find("listening on port ");
        if (at != std::string::npos && said.find(',', at) != std::string::npos) {
            port_ = std::atoi(said.c_str() + at + 18);
            return port_ > 0;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void WebSystem::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string WebSystem::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string WebSystem::log() const {
    return ReadFile(temp_.path() / "web.err");
}

}  // namespace doorhost::testing
