/*
 * Plays the BBS in a test: it takes one caller on a loopback port, starts the door on the kind of
 * line that BbsLine names, and carries bytes both ways with that line's changes made to them.
 * start() accepts, greets, sets up the line and forks, in that order, and then leaves the
 * descriptors to the relay() thread. Only Handover has no thread, as the door then holds the
 * caller's socket itself. fromCaller() and toCaller() are the filters of the two directions, and
 * the first keeps its state from one read to the next.
 */
#include "host/testing/bbs_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/base/text_case.h"
#include "host/base/write_all.h"
#include "host/testing/pty_session.h"
#include "host/testing/telnet_caller.h"

namespace doorhost::testing {
namespace fs = std::filesystem;
namespace {

constexpr unsigned char Iac = 255, Sb = 250, Se = 240, Will = 251, TerminalType = 24;

// Gives -1 both when nobody connects in time and when poll fails. With 0 milliseconds it only
// looks whether a connection is waiting.
int AcceptWithin(int listener, int milliseconds) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// CP437 to UTF-8, byte by byte, as iconv has it.
const std::array<std::string, 256>& Cp437ToUtf8() {
    // Built once, at the first use. A byte that iconv cannot convert stands for itself, as does
    // every byte when there is no converter.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        iconv_t cd = ::iconv_open("UTF-8", "CP437");
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[8];
            char* from = &in;
            char* to = out;
            std::size_t left = 1, room = sizeof out;
            if (cd != reinterpret_cast<iconv_t>(-1) &&
                ::iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1))
                t[b].assign(out, to);
            else
                t[b].assign(1, in);
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(cd);
        return t;
    }();
    return table;
}

}  // namespace

BbsRelay::BbsRelay(BbsLine line) : line_(std::move(line)) {
    callerListener_.reset(ListenOnLoopback(callerPort_).release());
}

BbsRelay::~BbsRelay() {
    // relay() looks at stop_ at least after each poll of 20 ms. The join must come before the
    // members go, since the thread uses them; after a Handover there is no thread to join.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::string BbsRelay::terminalType() const {
    std::lock_guard lock(mutex_);
    return terminalType_;
}

// IAC SB TTYPE SEND, and the IS it brings, as a BBS asks before it hands the socket over.
bool BbsRelay::negotiateTerminalType() {
    // Keeps everything read so far, so a command split over two reads is still found.
    std::string answers;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool asked = false;
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{caller_.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[512];
        ssize_t n = ::read(caller_.get(), buffer, sizeof buffer);
        if (n <= 0)
            return false;
        answers.append(buffer, static_cast<std::size_t>(n));
        const std::string will = {static_cast<char>(Iac), static_cast<char>(Will),
                                  static_cast<char>(TerminalType)};
        if (!asked && answers.find(will) != std::string::npos) {
            const std::string send = {static_cast<char>(Iac),          static_cast<char>(Sb),
                                      static_cast<char>(TerminalType), '\x01',
                                      static_cast<char>(Iac),          static_cast<char>(Se)};
            WriteAll(caller_.get(), send);
            // The WILL stays in `answers`, so without this flag SEND would go out again after each
            // read.
            asked = true;
        }
        // The length is given because the sequence ends in a NUL, which a plain C string would
        // lose.
        std::size_t is = answers.find(std::string("\xFF\xFA\x18\x00", 4));
        std::size_t end = is == std::string::npos ? is : answers.find("\xFF\xF0", is);
        if (end != std::string::npos) {
            // The name lies between the four opening bytes and IAC SE: with `is` at 3 and "xterm"
            // after the opening, `end` is 12 and substr(7, 5) takes the name.
            std::string name = Uppered(answers.substr(is + 4, end - is - 4));
            std::lock_guard lock(mutex_);
            terminalType_ = name;
            return true;
        }
    }
    return false;
}

pid_t BbsRelay::start(std::vector<std::string> command, const fs::path& errors) {
    caller_.reset(AcceptWithin(callerListener_.get(), 20000));
    if (caller_.get() < 0) {
        ADD_FAILURE() << "the caller's telnet never connected";
        return -1;
    }
    WriteAll(caller_.get(), line_.greeting);
    // Stays unset for Pty and Listens, which is how the child knows that its standard descriptors
    // are the pty.
    Descriptor doorEnd;
    if (line_.door == BbsLine::Door::Handover) {
        if (!negotiateTerminalType())
            ADD_FAILURE() << "the caller's client named no terminal type";
        doorEnd.reset(::dup(caller_.get()));
    } else if (line_.door == BbsLine::Door::Passthru) {
        std::uint16_t port = 0;
        Descriptor passthru = ListenOnLoopback(port);
        doorEnd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // Connecting before accepting works in one thread, since the kernel completes the
        // connection while it waits in the listener's queue.
        if (::connect(doorEnd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "no passthru connection: " << std::strerror(errno);
        door_.reset(AcceptWithin(passthru.get(), 5000));
    } else if (line_.door == BbsLine::Door::Listens) {
        std::uint16_t port = 0;
        listener_.reset(ListenOnLoopback(port).release());
        // Replaces the first "{port}" of each argument; the 6 below is the length of that text.
        for (std::string& a : command)
            if (std::size_t at = a.find("{port}"); at != std::string::npos)
                a.replace(at, 6, std::to_string(port));
    }
    // Made after the port is filled in and before the fork, so that the child has little left to
    // do but system calls.
    std::vector<char*> argv = Argv(command);
    pid_t pid = -1;
    if (line_.door == BbsLine::Door::Pty || line_.door == BbsLine::Door::Listens) {
        termios modes{};
        int master = -1;
        // A null pointer leaves the new pty with the system's default modes.
        termios* set = nullptr;
        if (line_.rawPty) {
            ::cfmakeraw(&modes);
            set = &modes;
        }
        winsize ws{25, 80, 0, 0};
        pid = ::forkpty(&master, nullptr, set, &ws);
        if (pid > 0)
            ptyMaster_.reset(master);
    } else {
        pid = ::fork();
    }
    if (pid == 0) {
        if (doorEnd.get() >= 0) {
            // Standard input and output lead nowhere, so the door has to talk on DoorSocket. dup2
            // does nothing when both numbers are the same, so close-on-exec is cleared by hand as
            // well.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(doorEnd.get(), DoorSocket);
            ::fcntl(DoorSocket, F_SETFD, 0);
        }
        // Comes after the line is set up, so on a pty too the door's standard error goes to the
        // file. execv does not search PATH: the command must begin with a path.
        int said = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(said, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A duplicate, so that door_ and ptyMaster_ each hold a descriptor of their own.
    if (line_.door == BbsLine::Door::Pty)
        door_.reset(::dup(ptyMaster_.get()));
    // The thread starts after the fork and after the descriptors are set, as relay() reads them
    // without a lock.
    if (line_.door == BbsLine::Door::Handover)
        caller_.reset();  // the door's alone now, as the BBS waits for it to end
    else
        thread_ = std::thread([this] { relay(); });
    return pid;
}

// The caller's telnet commands taken off; without BINARY his CR NUL and CR LF are a CR.
std::string BbsRelay::fromCaller(std::string_view bytes) {
    std::string data;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // The state outlives the call, so a command may be split between reads. FF FB 18 41 goes
        // through states 1, 2 and 0, and only 41 comes out.
        switch (telnetState_) {
            case 0:
                if (c == Iac) {
                    telnetState_ = 1;
                    continue;
                }
                // The CR itself has already gone out. Only the one byte after it is dropped: CR LF
                // LF gives CR LF.
                if (line_.crNulIsCr && afterCr_ && (c == '\0' || c == '\n')) {
                    afterCr_ = false;
                    continue;
                }
                afterCr_ = c == '\r';
                data.push_back(ch);
                break;
            case 1:
                // A doubled IAC is one data byte of 255.
                if (c == Iac) {
                    data.push_back(ch);
                    telnetState_ = 0;
                } else {
                    // WILL and the three codes above it take an option byte, which state 2 skips;
                    // SB opens a block that runs to IAC SE; other commands end here.
                    telnetState_ = c == Sb ? 3 : c >= Will ? 2 : 0;
                }
                break;
            case 2:
                telnetState_ = 0;
                break;
            case 3:
                if (c == Iac)
                    telnetState_ = 4;
                break;
            case 4:
                // Inside a block an IAC followed by anything but SE, a doubled one too, belongs to
                // the block.
                telnetState_ = c == Se ? 0 : 3;
                break;
        }
    }
    return data;
}

std::string BbsRelay::toCaller(std::string_view bytes) const {
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (line_.lfToCrLf && ch == '\n')
            out += '\r';
        // A translated byte skips the doubling below, which it does not need: UTF-8 has no byte
        // 0xFF. For example, 0x82 becomes C3 A9.
        if (line_.translates && c >= 0x80) {
            out += Cp437ToUtf8()[c];
            continue;
        }
        out.push_back(ch);
        if (line_.doublesFf && c == Iac)
            out.push_back(ch);
    }
    return out;
}

void BbsRelay::relay() {
    bool open = true;
    // On a Pty line door_ is a duplicate of the master and carries the door's data, so the master
    // is watched separately only for Listens.
    bool ptyOpen = line_.door == BbsLine::Door::Listens;
    while (!stop_ && open) {
        // Looks for the door once a round without waiting. Until it connects door_ is negative,
        // and poll passes over a negative descriptor.
        if (line_.door == BbsLine::Door::Listens && door_.get() < 0)
            door_.reset(AcceptWithin(listener_.get(), 0));
        pollfd fds[3] = {{caller_.get(), POLLIN, 0},
                         {door_.get(), POLLIN, 0},
                         // Listens: what the door writes on its pty is read and dropped.
                         {ptyOpen ? ptyMaster_.get() : -1, POLLIN, 0}};
        if (::poll(fds, 3, 20) <= 0)
            continue;
        char buffer[8192];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(caller_.get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            // Filtered even while no door is there, so that the telnet state keeps up with the
            // stream; the data then goes nowhere.
            std::string data = fromCaller({buffer, static_cast<std::size_t>(n)});
            if (door_.get() >= 0)
                WriteAll(door_.get(), data);
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(door_.get(), buffer, sizeof buffer);
            // A pty master gives an error rather than an end of file once the door's side is
            // closed, and both mean that the door is done.
            if (n <= 0) {
                open = false;  // the door ended: the BBS takes the caller back, here a hang-up
            } else {
                WriteAll(caller_.get(), toCaller({buffer, static_cast<std::size_t>(n)}));
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Taken out of the poll set once closed, since a hung-up descriptor would wake each
            // poll at once.
            if (::read(ptyMaster_.get(), buffer, sizeof buffer) <= 0)
                ptyOpen = false;
        }
    }
    ::shutdown(caller_.get(), SHUT_RDWR);
}

}  // namespace doorhost::testing
