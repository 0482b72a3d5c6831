#include "host/testing/doorhost_call.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "host/base/descriptor.h"
#include "host/testing/files.h"
#include "host/testing/processes.h"
#include "host/testing/telnet_caller.h"
#include "host/transfers/transfer.h"

namespace doorhost::testing {

namespace fs = std::filesystem;

namespace {

// Writes all of `bytes`, waiting as a blocking descriptor would; false when the peer is gone.
bool WriteAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// The BBS's side of a pty: a thread copies between the master and the caller's terminal, a
// socket, so that the caller's lrzsz never sets modes on or flushes the pty itself, and keeps
// all that the host sent, which the caller's program may have read.
class PtyRelay {
  public:
    explicit PtyRelay(int master) : master_(master) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        near_ = pair[0];
        terminal_ = pair[1];
        thread_ = std::thread([this] { relay(); });
    }
    ~PtyRelay() {
        stop_ = true;
        thread_.join();
        ::close(near_);
        if (terminal_ >= 0)
            ::close(terminal_);
    }
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

    int terminal() const { return terminal_; }
    // The relay stops taking the master's bytes, and takes them again after resume(), for a
    // caller's program hooked on the master itself meanwhile.
    void pause() {
        std::unique_lock lock(mutex_);
        paused_ = true;
        changed_.wait(lock, [this] { return idle_ || !running_; });
    }
    void resume() {
        std::lock_guard lock(mutex_);
        paused_ = false;
        changed_.notify_all();
    }
    std::string transcript() const {
        std::lock_guard lock(mutex_);
        return transcript_;
    }

  private:
    void relay() {
        bool open = true;
        while (!stop_ && open) {
            {
                std::unique_lock lock(mutex_);
                idle_ = paused_;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !paused_; });
                idle_ = false;
                if (paused_)
                    continue;
            }
            pollfd fds[2] = {{master_, POLLIN, 0}, {near_, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0)
                continue;
            char buffer[4096];
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    {
                        std::lock_guard lock(mutex_);
                        transcript_.append(buffer, static_cast<std::size_t>(n));
                    }
                    WriteAll(near_, buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    open = false;  // EIO: the host's side is closed
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(near_, buffer, sizeof buffer);
                if (n > 0)
                    WriteAll(master_, buffer, static_cast<std::size_t>(n));
            }
        }
        ::shutdown(near_, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }

    int master_;
    int near_ = -1;
    int terminal_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool idle_ = false;  // paused, and away from the master
    bool running_ = true;
    std::string transcript_;
    std::thread thread_;
};

std::string Binary(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

std::string Dense(std::size_t size, unsigned seed) {
    std::string bytes = Binary(size, seed);
    for (std::size_t i = 0; i < size; ++i) {
        switch ((i / 64 + seed) % 4) {
            case 0:
                bytes[i] = '\xFF';
                break;
            case 1:
                bytes[i] = '\x18';
                break;
            case 2:
                bytes[i] = "\x11\x13\x91\x93\xFF\x18\r"[i % 7];
                break;
            default:
                break;
        }
    }
    return bytes;
}

Batch DemoBatch() {
    fs::path areas = fs::path(DOORHOST_SOURCE_DIR) / "demo" / "areas";
    return {{},
            "[DOCS]\r\nRULES.TXT\r\n[TEXTS]\r\n*.TXT\r\n",
            {{"rules.txt", areas / "docs" / "rules.txt"},
             {"haiku.txt", areas / "texts" / "haiku.txt"},
             {"sysop.txt", areas / "texts" / "sysop.txt"}}};
}

Batch DenseBatch(const fs::path& dir) {
    fs::path area = dir / "binaries";
    fs::create_directories(area);
    const std::pair<const char*, std::string> contents[] = {
        {"allff.bin", std::string(70000, '\xFF')},
        {"dense.bin", Dense(300000, 1)},
        {"short.bin", "\xFF\x18\x18\x18\x18\x18\x11\x13\r"},
        {"high.bin", std::string(20000, '\x91') + std::string(20000, '\x93') + Dense(9000, 2)},
    };
    Batch batch;
    for (const auto& [name, bytes] : contents) {
        std::ofstream(area / name, std::ios::binary) << bytes;
        batch.files[name] = area / name;
    }
    batch.config = dir / "binaries.toml";
    std::ofstream(batch.config) << "[drives]\nC = \""
                                << (fs::path(DOORHOST_SOURCE_DIR) / "demo").string()
                                << "\"\n[[areas]]\nname = \"BIN\"\ndir = \"" << area.string()
                                << "\"\n";
    batch.request = "[BIN]\r\n*.BIN\r\n";
    return batch;
}

DoorhostCall::DoorhostCall(fs::path dir, fs::path config)
    : dir_(std::move(dir)), config_(std::move(config)) {
    fs::create_directories(callerDir());
}

DoorhostCall::~DoorhostCall() {
    for (pid_t pid : {host_, telnet_})
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    hangUp();
}

void DoorhostCall::dialIn(std::uint16_t port, const std::string& terminal) {
    std::vector<std::string> command = {"telnet", "-8", "-E", "127.0.0.1", std::to_string(port)};
    std::vector<char*> argv = Argv(command);
    std::string term = "TERM=" + terminal;
    winsize ws{25, 80, 0, 0};
    telnet_ = ::forkpty(&ptyMaster_, nullptr, nullptr, &ws);
    ASSERT_GE(telnet_, 0);
    if (telnet_ == 0) {
        ::putenv(term.data());
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    relay_ = std::make_unique<PtyRelay>(ptyMaster_);
    in_ = out_ = ::dup(relay_->terminal());
}

void DoorhostCall::hangUp() {
    relay_.reset();
    client_.reset();
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0 && out_ != in_)
        ::close(out_);
    if (ptyMaster_ >= 0)
        ::close(ptyMaster_);
    in_ = out_ = ptyMaster_ = -1;
}

void DoorhostCall::start(const Launcher& launcher) {
    fs::path demo = fs::path(DOORHOST_SOURCE_DIR) / "demo";
    fs::path system = dir_ / "system";
    fs::create_directories(system);
    std::vector<std::string> command = {
        DOORHOST_BINARY,
        "--config",
        config_.empty() ? (demo / "doorhost.toml").string() : config_.string(),
        "--system-dir",
        system.string(),
        "--log-file",
        log().string(),
        "--summary-pause",
        "0",
        "--transfer",
        "zmodem"};
    // The demo's own ledger would be every parallel test's, and a wait on another's lock.
    if (config_.empty() &&
        std::ranges::find(launcher.options, "--ledger") == launcher.options.end())
        command.insert(command.end(), {"--ledger", (dir_ / "filereq.db").string()});
    command.insert(command.end(), launcher.options.begin(), launcher.options.end());
    std::optional<Descriptor> listener;
    if (launcher.kind == Launcher::Connect) {
        std::uint16_t port = 0;
        listener.emplace(ListenOnLoopback(port));
        command.insert(command.end(), {"--connect", "127.0.0.1:" + std::to_string(port)});
    }
    command.insert(command.end(),
                   {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT", "/E=C:\\LISTS\\REQUEST.TXT"});
    if (launcher.kind == Launcher::Activated) {
        // The socket is made here and handed over as systemd hands its own (LISTEN_FDS), so
        // that the port is known and a caller may dial before the activator is ready.
        listener.emplace(ListenOnLoopback(port_, 8));
        // LISTEN_PID is the activator's own, which the shell's exec keeps.
        command = {"/bin/sh",
                   "-c",
                   "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$@\"",
                   "sh",
                   "systemd-socket-activate",
                   "--accept",
                   "--inetd"};
        command.insert(command.end(), launcher.command.begin(), launcher.command.end());
    }
    std::vector<char*> argv = Argv(command);
    std::string hostErrors = errors().string();
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (!programs.empty() && entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + programs.string() + ":" + entry.substr(5);
        environment.push_back(entry);
    }
    std::vector<char*> envp = Argv(environment);

    int door[2] = {-1, -1}, toHost[2] = {-1, -1}, fromHost[2] = {-1, -1};
    if (launcher.kind == Launcher::Pipes) {
        ASSERT_EQ(::pipe2(toHost, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(fromHost, O_CLOEXEC), 0);
    } else {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, door), 0);
    }
    auto child = [&] {
        int said = ::open(hostErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(said, 2);
        ::close(said);
        switch (launcher.kind) {
            case Launcher::SocketPair:
                ::dup2(door[1], 0);
                ::dup2(door[1], 1);
                break;
            case Launcher::Pipes:
                ::dup2(toHost[0], 0);
                ::dup2(fromHost[1], 1);
                break;
            case Launcher::Socket: {
                int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::close(null);
                ::dup2(door[1], launcher.socketFd);
                ::fcntl(launcher.socketFd, F_SETFD, 0);
                break;
            }
            case Launcher::Activated:
                ::dup2(listener->get(), 3);
                ::fcntl(3, F_SETFD, 0);
                break;
            case Launcher::Pty:
            case Launcher::Connect:
                break;  // forkpty made the pty 0, 1 and 2
        }
        if (launcher.standardInputClosed)
            ::close(0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    };
    if (launcher.kind == Launcher::Pty || launcher.kind == Launcher::Connect) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(launcher.rows);
        ws.ws_col = static_cast<unsigned short>(launcher.columns);
        host_ = ::forkpty(&ptyMaster_, nullptr, nullptr, &ws);
    } else {
        host_ = ::fork();
    }
    ASSERT_GE(host_, 0);
    if (host_ == 0)
        child();
    for (int fd : {door[1], toHost[0], fromHost[1]})
        if (fd >= 0)
            ::close(fd);

    switch (launcher.kind) {
        case Launcher::SocketPair:
            in_ = out_ = door[0];
            break;
        case Launcher::Pipes:
            in_ = fromHost[0];
            out_ = toHost[1];
            break;
        case Launcher::Socket:
            if (launcher.telnetClient) {
                client_ = std::make_unique<TelnetCaller>(door[0], TelnetCaller::Options{});
                in_ = out_ = client_->takeTerminal();
            } else {
                in_ = out_ = door[0];
            }
            break;
        case Launcher::Pty:
            ::close(door[0]);
            relay_ = std::make_unique<PtyRelay>(ptyMaster_);
            in_ = out_ = ::dup(relay_->terminal());
            break;
        case Launcher::Activated:
            ::close(door[0]);
            client_ = std::make_unique<TelnetCaller>(dial(), TelnetCaller::Options{});
            in_ = out_ = client_->takeTerminal();
            break;
        case Launcher::Connect: {
            ::close(door[0]);
            // What doorhost writes on its pty is never read, as a BBS whose door talks on
            // the socket does not.
            pollfd p{listener->get(), POLLIN, 0};
            in_ = out_ = ::poll(&p, 1, 20000) > 0
                             ? ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC)
                             : -1;
            ASSERT_GE(in_, 0) << "doorhost did not connect: " << ReadFile(errors());
            break;
        }
    }
}

void DoorhostCall::readSome(int milliseconds) {
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) > 0) {
        char buffer[4096];
        ssize_t n = ::read(in_, buffer, sizeof buffer);
        if (n > 0 && relay_ == nullptr)
            output_.append(buffer, static_cast<std::size_t>(n));
    }
    // On a pty the relay saw everything, also what a caller's program took.
    if (relay_ != nullptr)
        output_ = relay_->transcript();
    if (probeAnswer.empty())
        return;
    std::size_t probes = 0;
    for (std::size_t at = output_.find("\x1b[6n"); at != std::string::npos;
         at = output_.find("\x1b[6n", at + 1))
        ++probes;
    for (; probesAnswered_ < probes; ++probesAnswered_) key(probeAnswer);
}

bool DoorhostCall::waitFor(const std::string& text) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text, seen_) == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        readSome(50);
    std::size_t at = output_.find(text, seen_);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << text << "\" after: " << output_.substr(seen_)
                      << "\ndoorhost wrote to standard error: " << ReadFile(errors())
                      << "\nits log: " << ReadFile(log());
        return false;
    }
    seen_ = at + text.size();
    return true;
}

int DoorhostCall::waitForOneOf(const std::vector<std::string>& texts) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::size_t first = std::string::npos;
        int found = -1;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (std::size_t at = output_.find(texts[i], seen_); at < first) {
                first = at;
                found = static_cast<int>(i);
            }
        if (found >= 0) {
            seen_ = first + texts[static_cast<std::size_t>(found)].size();
            return found;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            break;
        readSome(50);
    }
    ADD_FAILURE() << "none of " << texts.size() << " texts after: " << output_.substr(seen_)
                  << "\nits log: " << ReadFile(log());
    return -1;
}

void DoorhostCall::key(const std::string& keys) {
    ASSERT_TRUE(WriteAll(out_, keys.data(), keys.size()));
}

int DoorhostCall::runCaller(std::vector<std::string> arguments, const std::string& doneText) {
    std::vector<char*> argv = Argv(arguments);
    std::string dir = callerDir().string();
    std::string said = (dir_ / "caller.err").string();
    std::size_t before = relay_ != nullptr ? relay_->transcript().size() : 0;
    lostEnd_ = false;
    if (relay_ == nullptr && arguments.front() == "rz")
        return runReceiver(argv, dir, said, doneText);
    pid_t caller = StartCaller(argv, dir, said, in_, out_);
    if (caller < 0)
        return -1;
    int status = -1;
    if (doneText.empty() || relay_ == nullptr) {
        ::waitpid(caller, &status, 0);
        return status;
    }
    // The host shows `doneText` only once its sz has ended, which it does after the caller's
    // rz took the whole batch; an rz still waiting then waits for the lost "OO" alone.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(caller, &status, WNOHANG) == 0) {
        if (relay_->transcript().find(doneText, before) != std::string::npos ||
            std::chrono::steady_clock::now() >= giveUp) {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, &status, 0);
            lostEnd_ = true;
            ++lostEnds_;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

int DoorhostCall::hookCaller(std::vector<std::string> arguments) {
    std::vector<char*> argv = Argv(arguments);
    std::string said = (dir_ / "caller.err").string();
    relay_->pause();
    pid_t caller = StartCaller(argv, callerDir().string(), said, ptyMaster_, ptyMaster_);
    int status = -1;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (caller > 0 && ::waitpid(caller, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    relay_->resume();
    return status;
}

// As a terminal program's ZMODEM does (zmodem.js, SyncTERM): the receiver gets the host's
// bytes up to the "OO" that answers its ZFIN, and what follows is the screen's. lrzsz's rz,
// reading the line itself, would take a few bytes past it as it ends.
int DoorhostCall::runReceiver(std::vector<char*>& argv, const std::string& dir,
                              const std::string& said, const std::string& doneText) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    pid_t caller = StartCaller(argv, dir, said, pair[1], pair[1]);
    if (caller < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    ::close(pair[1]);
    Descriptor program(pair[0]);
    std::string fromProgram, fromHost;
    std::size_t hostFrom = output_.size();
    bool finished = false, programOpen = true;
    int status = -1;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (programOpen && std::chrono::steady_clock::now() < giveUp) {
        pollfd p[2] = {{in_, POLLIN, 0}, {program.get(), POLLIN, 0}};
        if (::poll(p, 2, 50) < 0 && errno != EINTR)
            break;
        char buffer[8192];
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(in_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::string_view chunk(buffer, static_cast<std::size_t>(n));
            if (finished) {
                output_.append(chunk);
            } else {
                std::size_t from = fromHost.size();
                fromHost.append(chunk);
                std::size_t zfin = fromProgram.find(
                    "\x18"
                    "B08");
                std::size_t oo = zfin == std::string::npos
                                     ? std::string::npos
                                     : fromHost.find("OO", from > 0 ? from - 1 : 0);
                std::size_t take = oo == std::string::npos ? chunk.size() : oo + 2 - from;
                take = std::min(take, cutAfter - std::min(cutAfter, from));
                WriteAll(program.get(), chunk.data(), take);
                if (fromHost.size() >= cutAfter) {
                    ::kill(caller, SIGKILL);
                    ::waitpid(caller, &status, 0);
                    hangUp();
                    return status;
                }
                if (oo != std::string::npos) {
                    finished = true;
                    output_.append(chunk.substr(take));
                }
            }
            // The host's sz has ended: an rz still running waits for an "OO" it missed.
            std::size_t done = doneText.empty() ? std::string::npos
                               : finished       ? output_.find(doneText, hostFrom)
                                                : fromHost.find(doneText);
            if (done != std::string::npos) {
                if (!finished)
                    output_.append(fromHost.substr(done));
                auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                bool exited = false;
                while (!(exited = ::waitpid(caller, &status, WNOHANG) == caller) &&
                       std::chrono::steady_clock::now() < grace)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!exited) {
                    ::kill(caller, SIGKILL);
                    ::waitpid(caller, &status, 0);
                    lostEnd_ = true;
                    ++lostEnds_;
                }
                return status;
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(program.get(), buffer, sizeof buffer);
            if (n <= 0) {
                programOpen = false;
            } else {
                fromProgram.append(buffer, static_cast<std::size_t>(n));
                WriteAll(out_, buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (programOpen)
        ::kill(caller, SIGKILL);
    ::waitpid(caller, &status, 0);
    return status;
}

int DoorhostCall::dial() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot dial port " << port_ << ": " << std::strerror(errno);
    return fd;
}

// The activator says of each call "Spawned ... as PID N." and "Child N died with code C.";
// the first spawned is this call's.
int DoorhostCall::endActivated() {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    for (;;) {
        pollfd p{in_, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= giveUp)
            return -1;
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::read(in_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    int code = -1;
    while (code < 0) {
        std::string said = ReadFile(errors());
        std::smatch spawned, died;
        if (std::regex_search(said, spawned, std::regex(" as PID ([0-9]+)\\.")) &&
            std::regex_search(said, died,
                              std::regex("Child " + spawned[1].str() + " died with code ([0-9]+)")))
            code = std::stoi(died[1].str());
        else if (std::chrono::steady_clock::now() >= giveUp)
            return -1;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(host_, SIGTERM);
    ::waitpid(host_, nullptr, 0);
    host_ = -1;
    return code << 8;
}

int DoorhostCall::end() {
    if (port_ != 0)
        return endActivated();
    int status = -1;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(host_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return -1;
        readSome(20);  // a pty's last output must be taken for the host to end
    }
    host_ = -1;
    return status;
}

std::string DoorhostCall::callerSaid() const {
    return ReadFile(dir_ / "caller.err");
}

void CallerUploadsAndDownloads(DoorhostCall& door, const Batch& batch, bool listFirst) {
    auto ended = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; };
    std::uint64_t bytes = 0;
    for (const auto& [name, source] : batch.files) bytes += fs::file_size(source);
    std::string files = std::to_string(batch.files.size()) + " files, ";
    std::ofstream(door.callerDir() / "myreq.txt", std::ios::binary) << batch.request;

    ASSERT_TRUE(door.waitFor("Select"));
    if (listFirst) {
        fs::path list = fs::path(DOORHOST_SOURCE_DIR) / "demo" / "lists" / "allfiles.txt";
        std::string size = GroupDigits(fs::file_size(list));
        door.key("A");
        ASSERT_TRUE(door.waitFor("ZMODEM download: 1 file, "));
        int received = door.runCaller({"rz", "-q"}, "1 file, " + size + " bytes in ");
        EXPECT_TRUE(ended(received) || door.lostEnd()) << received << door.callerSaid();
        ASSERT_TRUE(door.waitFor("1 file, " + size + " bytes in "));
        EXPECT_TRUE(ReadFile(door.callerDir() / "allfiles.txt") == ReadFile(list))
            << "the list did not arrive as it was sent";
        ASSERT_TRUE(door.waitFor("Select"));
    }
    door.key("U");
    ASSERT_TRUE(door.waitFor("ZMODEM upload:"));
    int sent = door.runCaller({"sz", "-q", "--", "myreq.txt"});
    EXPECT_TRUE(ended(sent)) << sent << door.callerSaid();
    ASSERT_TRUE(door.waitFor("Received "));
    door.key("\r");
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("D");
    ASSERT_TRUE(door.waitFor(files + ByteCount(bytes) + " in all."));
    ASSERT_TRUE(door.waitFor("[Y/n] "));
    door.key("Y");
    ASSERT_TRUE(door.waitFor("ZMODEM download: " + files + ByteCount(bytes) + "."));
    std::string done = files + GroupDigits(bytes) + " bytes in ";
    int received = door.runCaller({"rz", "-q"}, done);
    EXPECT_TRUE(ended(received) || door.lostEnd()) << received << door.callerSaid();
    ASSERT_TRUE(door.waitFor(done));
    for (const auto& [name, source] : batch.files)
        EXPECT_TRUE(fs::exists(door.callerDir() / name) &&
                    ReadFile(door.callerDir() / name) == ReadFile(source))
            << name << " did not arrive as it was sent";
    ASSERT_TRUE(door.waitFor("Select"));
    door.key("q");
    int status = door.end();
    EXPECT_TRUE(ended(status)) << status << "\n" << ReadFile(door.errors());
}

}  // namespace doorhost::testing
