// For the end-to-end tests: a whole call to doorhost with the zmodem transfer on the demo
// system, started as a BBS starts it (the caller on pipes, a pty or a socket), and the caller's
// own lrzsz on his end of the line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace doorhost::testing {

// Bytes of every value, so that the escaping of control characters is exercised.
std::string Binary(std::size_t size, unsigned seed);
// 64-byte runs of what telnet and ZMODEM take for commands: 0xFF, CAN (five of which abort a
// ZMODEM session unless escaped), XON and XOFF with and without the high bit; between them the
// bytes of Binary().
std::string Dense(std::size_t size, unsigned seed);

// How the BBS starts doorhost and where it puts the caller.
struct Launcher {
    enum Kind {
        SocketPair,  // standard input and output are one socket to the caller
        Pipes,       // standard input and output are two pipes
        Pty,         // a pty, as standard input, output and controlling terminal
        Socket,      // the caller's socket inherited on `socketFd`, standard input and output
                     // on /dev/null (or input closed)
        Connect,     // doorhost connects to a loopback port (added as --connect) on a pty
        Activated,   // `command` under systemd-socket-activate, as systemd runs a unit of
                     // Accept=yes: a doorhost for each call on a loopback port, the call's
                     // socket its standard input and output; the caller's telnet client dials
    };
    Kind kind = SocketPair;
    int socketFd = 3;
    bool telnetClient = true;  // Socket: the caller speaks through his telnet client
    bool standardInputClosed = false;
    int rows = 25, columns = 80;            // Pty, Connect: the window
    std::vector<std::string> options;       // doorhost's, before the module
    std::vector<std::string> command = {};  // Activated: the whole command line, doorhost first
};

// A request the caller uploads and the batch it brings him: each file as he gets it and the
// file it was sent from.
struct Batch {
    std::filesystem::path config;  // empty: the demo's
    std::string request;
    std::map<std::string, std::filesystem::path> files;
};
// The demo's request and the three files it asks for.
Batch DemoBatch();
// Files full of 0xFF, CAN, XON and XOFF in an area of their own under `dir`, and a
// configuration that serves them.
Batch DenseBatch(const std::filesystem::path& dir);

class PtyRelay;
class TelnetCaller;

class DoorhostCall {
  public:
    // `dir` holds the node's system directory, its log, and the caller's directory.
    explicit DoorhostCall(std::filesystem::path dir, std::filesystem::path config = {});
    ~DoorhostCall();
    DoorhostCall(const DoorhostCall&) = delete;
    DoorhostCall& operator=(const DoorhostCall&) = delete;

    void start(const Launcher& launcher);
    // The caller's own telnet client (inetutils telnet, eight bits, no escape character, TERM
    // `terminal`) on a pty, dialling a BBS on the loopback `port`; the BBS starts doorhost,
    // and adopt() gives its pid.
    void dialIn(std::uint16_t port, const std::string& terminal = "ansi-bbs");
    void adopt(pid_t host) { host_ = host; }

    // Each text is looked for after the one found before it. A terminal that asks where its
    // cursor is (ESC[6n) is answered with `probeAnswer` when one is set.
    bool waitFor(const std::string& text);
    // Whichever of `texts` comes first, by its index; -1 (a failure) when none came.
    int waitForOneOf(const std::vector<std::string>& texts);
    void key(const std::string& keys);
    // Runs the caller's program in his directory on his end of the line; its wait status.
    // The last bytes of the host's sz can be lost (on a pty its closing "OO" flushed away
    // before anyone read it), and the caller's rz would wait for them: with `doneText`, a
    // program still running once the host has shown that text is stopped, and lostEnd() says
    // so.
    int runCaller(std::vector<std::string> arguments, const std::string& doneText = {});
    bool lostEnd() const { return lostEnd_; }
    int lostEnds() const { return lostEnds_; }  // how many runs of this call it stopped
    // After dialIn(): runs the caller's program on his telnet client's pty itself, as zssh's
    // hook does (the program sets its modes on the pty and flushes it as it ends); its wait
    // status, or -1 when it did not end within two minutes and was stopped.
    int hookCaller(std::vector<std::string> arguments);
    // Waits for doorhost to end; its wait status. Activated: the line closes, and the status is
    // that of the doorhost of this call.
    int end();
    // Activated: another caller's socket, connected to the same port.
    int dial() const;
    pid_t pid() const { return host_; }
    // The caller's line closes: an end of input for doorhost.
    void hangUp();

    std::string probeAnswer;
    // The caller's line is cut (his rz killed, the line closed) once this many of the host's
    // bytes reached his rz on a socket pair or a socket.
    std::size_t cutAfter = static_cast<std::size_t>(-1);
    // A directory put first on doorhost's PATH, so that its sz and rz are found; empty: none.
    std::filesystem::path programs;
    std::filesystem::path callerDir() const { return dir_ / "caller"; }
    std::filesystem::path log() const { return dir_ / "node.log"; }
    std::filesystem::path errors() const { return dir_ / "doorhost.err"; }
    std::string callerSaid() const;  // what the caller's programs wrote to standard error
    const std::string& screen() const { return output_; }  // all the caller was sent so far
    // The caller's line where it is one descriptor (a socket pair, a socket): for a test that
    // runs his program itself.
    int terminal() const { return in_; }

  private:
    void readSome(int milliseconds);
    int endActivated();
    int runReceiver(std::vector<char*>& argv, const std::string& dir, const std::string& said,
                    const std::string& doneText);

    std::filesystem::path dir_;
    std::filesystem::path config_;
    pid_t host_ = -1;  // Activated: the activator
    pid_t telnet_ = -1;
    std::uint16_t port_ = 0;
    int ptyMaster_ = -1;
    std::unique_ptr<TelnetCaller> client_;
    std::unique_ptr<PtyRelay> relay_;
    int in_ = -1, out_ = -1;  // the caller's end: what the host sends, what goes to it
    std::string output_;
    std::size_t seen_ = 0;
    std::size_t probesAnswered_ = 0;
    bool lostEnd_ = false;
    int lostEnds_ = 0;
};

// The whole call: the menu, A (the list by ZMODEM) when `listFirst`, U (the caller's sz
// sends the request), D, its results, Y (the batch to the caller's rz), Q; each file
// compared byte for byte.
void CallerUploadsAndDownloads(DoorhostCall& door, const Batch& batch, bool listFirst = false);

}  // namespace doorhost::testing
