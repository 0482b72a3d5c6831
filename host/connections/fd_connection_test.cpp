// Output to a caller who stops reading; the telnet socket both ways.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "host/connections/connection.h"
#include "host/node/signals.h"
#include "host/testing/driven_clock.h"

namespace doorhost::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;

std::string ReadSome(int fd) {
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// On the driven clock: the write waits the time-out out, and no longer, since the caller last
// took some; one who takes a little now and then is still there.
TEST(FdConnection, ACallerWhoStopsReadingIsAHangUpAfterTheWriteTimeout) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);  // nobody reads output[0] but the clock's actions
    DrivenClock clock;
    std::unique_ptr<Connection> connection = OpenStdio(input[0], output[1], {});
    connection->setWriteTimeout(200ms);
    for (auto took : {150ms, 300ms})
        clock.after(took, [&] {
            char some[8192];
            EXPECT_EQ(::read(output[0], some, sizeof some), static_cast<ssize_t>(sizeof some));
        });
    try {
        connection->write(std::string(1 << 20, 'x'));
        ADD_FAILURE() << "the write returned";
    } catch (const ConnectionLost& e) {
        EXPECT_STREQ(e.what(), "the caller took no output for 200 ms");
    }
    EXPECT_EQ(clock.waited(), 500ms);
    // The descriptor is left blocking, as it was found.
    connection.reset();
    EXPECT_EQ(::fcntl(output[1], F_GETFL) & O_NONBLOCK, 0);
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

std::string ReadWaiting(int fd) {
    std::string all;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return all;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// Held bytes wait for a write or a flush, or go once 16 KiB are held; the output is
// non-blocking while the connection is open, and as it was found after restore().
// A caller who hung up (SIGHUP noted) while his line was full: the write ends at once, where
// it would have waited the time-out out, since no signal comes to cut the wait short.
TEST(FdConnection, ASignalNotedBeforeTheLineFilledEndsTheWriteWithoutAWait) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);  // nobody reads output[0]
    InstallSignalHandlers();
    DrivenClock clock;
    std::unique_ptr<Connection> connection = OpenStdio(input[0], output[1], {});
    connection->setWriteTimeout(60s);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_NO_THROW(connection->write(std::string(1 << 20, 'x')));
    EXPECT_EQ(clock.waited(), 0ms);
    ClearPendingSignal();
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

TEST(FdConnection, HeldBytesGoOutInOrderAtAFlushOrOnceABlockIsFull) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    std::unique_ptr<Connection> connection = OpenStdio(input[0], output[1], {});
    EXPECT_NE(::fcntl(output[1], F_GETFL) & O_NONBLOCK, 0);
    connection->hold("ab");
    connection->hold("c");
    EXPECT_EQ(ReadWaiting(output[0]), "");
    connection->write("d");
    EXPECT_EQ(ReadWaiting(output[0]), "abcd");
    connection->hold(std::string(16 * 1024 - 1, 'x'));
    EXPECT_EQ(ReadWaiting(output[0]), "");
    connection->hold("yz");
    EXPECT_EQ(ReadWaiting(output[0]), std::string(16 * 1024 - 1, 'x') + "y");
    connection->flush();
    EXPECT_EQ(ReadWaiting(output[0]), "z");
    connection->flush();
    EXPECT_EQ(ReadWaiting(output[0]), "");
    connection->hold("dropped");
    connection->restore();
    EXPECT_EQ(::fcntl(output[1], F_GETFL) & O_NONBLOCK, 0);
    connection->flush();
    EXPECT_EQ(ReadWaiting(output[0]), "");
    connection.reset();
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

TEST(SocketConnection, TelnetBothWaysAndAHangUp) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::unique_ptr<Connection> connection = OpenSocket(sv[0], {30, 80});
    EXPECT_EQ(connection->kind(), "socket");
    EXPECT_EQ(connection->size().rows, 30);
    // The client never answers: the size stays as given.
    EXPECT_EQ(ReadSome(sv[1]), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x1F"sv);

    connection->write("\xDA\xFF\r\n");
    EXPECT_EQ(ReadSome(sv[1]), "\xDA\xFF\xFF\r\n");
    connection->hold("\xFF");
    connection->flush();
    EXPECT_EQ(ReadSome(sv[1]), "\xFF\xFF"sv);

    std::string keys;
    ASSERT_EQ(::write(sv[1], "a\xFF\xFD", 3), 3);  // a split negotiation
    connection->read(keys, 1000ms);
    ASSERT_EQ(::write(sv[1], "\x01\r\n\xFF\xFF", 5), 5);
    connection->read(keys, 1000ms);
    EXPECT_EQ(keys, "a\r\xFF");

    ::close(sv[1]);
    EXPECT_THROW(connection->read(keys, 1000ms), ConnectionLost);
    connection.reset();
    // Still open: the socket is the BBS's; no program doorhost runs inherits it.
    EXPECT_EQ(::fcntl(sv[0], F_GETFD), FD_CLOEXEC);
    ::close(sv[0]);
}

// A client that answers at once: the door starts with his window size, his early keys wait
// for it, and only what needs an answer gets one, then and later.
TEST(SocketConnection, TheClientsAnswersBeforeTheDoorStarts) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string answers =
        "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18"
        "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x84\x00\x32\xFF\xF0"
        "ab"s;
    ASSERT_EQ(::write(sv[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    std::unique_ptr<Connection> connection = OpenSocket(sv[0], {30, 80});
    EXPECT_EQ(connection->size().rows, 50);
    EXPECT_EQ(connection->size().columns, 132);
    EXPECT_EQ(ReadSome(sv[1]),
              "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x1F"
              "\xFF\xFE\x18"sv);  // DONT TERMINAL-TYPE
    std::string keys;
    connection->read(keys, 0ms);
    EXPECT_EQ(keys, "ab");

    // Later: a new size, and a request for what is in force gets nothing.
    std::string later =
        "\xFF\xFD\x01\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFD\x06"
        "c"s;
    ASSERT_EQ(::write(sv[1], later.data(), later.size()), static_cast<ssize_t>(later.size()));
    connection->read(keys, 1000ms);
    EXPECT_EQ(keys, "abc");
    EXPECT_EQ(connection->size().rows, 25);
    EXPECT_EQ(connection->size().columns, 80);
    EXPECT_EQ(ReadSome(sv[1]), "\xFF\xFC\x06"sv);  // WONT TIMING-MARK
    connection.reset();
    ::close(sv[0]);
    ::close(sv[1]);
}

// One round of the transfer's run loop, without waiting.
void Pump(TransferLink& link) {
    std::vector<pollfd> fds;
    link.watch(fds);
    if (::poll(fds.data(), fds.size(), 0) > 0)
        link.pump(fds);
}

// The relay a transfer program runs on: the caller's negotiation is answered on the socket and
// only his data reaches the program; each way holds a bounded amount while the other side does
// not read, and loses nothing once it does; a hang-up is the program's end of input.
// Mystic's pty reaches the caller's telnet as it is: on stdio with RawFfDoubled, the door's
// 0xFF and a program's go out doubled (written, held and relayed alike) and what the BBS gives
// of the caller's comes in untouched.
TEST(FdConnection, AStdioLineThatDoublesFfDoublesOnlyWhatGoesOut) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    std::unique_ptr<Connection> connection =
        OpenStdio(input[0], output[1], {}, {}, LineKind::RawFfDoubled);
    connection->write("a\xFF"s);
    connection->hold("\xFF\xFD\x18"s);
    connection->flush();
    EXPECT_EQ(ReadWaiting(output[0]), "a\xFF\xFF\xFF\xFF\xFD\x18"s);
    std::string keys = "\xFF\xFF\r\0"s;
    ASSERT_EQ(::write(input[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string read;
    connection->read(read, 100ms);
    EXPECT_EQ(read, keys);

    std::unique_ptr<TransferLink> link = connection->openTransferLink();
    ASSERT_NE(link, nullptr);
    int program = ::dup(link->program().in);
    link->started();
    std::string data = "\x18\xFF\x11\xFF\xFF"s;
    ASSERT_EQ(::write(program, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::write(input[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    std::string out;
    for (int i = 0; i < 8; ++i) {
        Pump(*link);
        out += ReadWaiting(output[0]);
    }
    EXPECT_EQ(out, "\x18\xFF\xFF\x11\xFF\xFF\xFF\xFF"s);
    ::fcntl(program, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(ReadSome(program), keys);
    link.reset();
    ::close(program);
    connection.reset();
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

TEST(SocketConnection, TheTransferRelay) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string answers = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFC\x1F"s;
    ASSERT_EQ(::write(sv[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    std::unique_ptr<Connection> connection = OpenSocket(sv[0], {});
    ReadSome(sv[1]);  // the greeting
    std::unique_ptr<TransferLink> link = connection->openTransferLink();
    ASSERT_NE(link, nullptr);
    int program = ::dup(link->program().in);
    link->started();
    ::fcntl(program, F_SETFL, O_NONBLOCK);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);

    std::string caller = "a\r\0\xFF\xFF\xFF\xFD\x06\r\n"s;  // with DO TIMING-MARK
    ASSERT_EQ(::write(sv[1], caller.data(), caller.size()), static_cast<ssize_t>(caller.size()));
    for (int i = 0; i < 4; ++i) Pump(*link);
    EXPECT_EQ(ReadSome(program), "a\r\0\xFF\r\n"sv);
    EXPECT_EQ(ReadSome(sv[1]), "\xFF\xFC\x06"sv);

    // The program writes and the caller does not read: the relay stops taking its output.
    std::string written, out(4096, '\xFF');
    constexpr std::size_t Plenty = std::size_t{8} << 20;
    for (int idle = 0; idle < 20 && written.size() < Plenty;) {
        ssize_t n = ::write(program, out.data(), out.size());
        idle = n > 0 ? 0 : idle + 1;
        if (n > 0)
            written.append(out, 0, static_cast<std::size_t>(n));
        Pump(*link);
    }
    std::vector<pollfd> fds;
    link->watch(fds);
    EXPECT_EQ(fds[1].events & POLLIN, 0) << "the relay still reads the program";
    EXPECT_LT(written.size(), Plenty);
    std::string received;
    for (int idle = 0; idle < 20;) {
        std::string some = ReadSome(sv[1]);
        idle = some.empty() ? idle + 1 : 0;
        received += some;
        Pump(*link);
    }
    EXPECT_EQ(received.size(), 2 * written.size());
    EXPECT_EQ(received.find_first_not_of('\xFF'), std::string::npos);

    // The caller's hang-up: the program reads its end of input.
    ::close(sv[1]);
    for (int i = 0; i < 4 && !link->hungUp(); ++i) Pump(*link);
    EXPECT_TRUE(link->hungUp());
    ::fcntl(program, F_SETFL, 0);
    char c;
    EXPECT_EQ(::read(program, &c, 1), 0);
    link.reset();
    ::close(program);
    connection.reset();
    ::close(sv[0]);
}

// A TCP socket on the loopback, for a connection that connects to it; one that does not listen
// holds its port, and a connect there is refused.
struct Listener {
    explicit Listener(bool listens = true) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(fd, any, length) != 0 || ::getsockname(fd, any, &length) != 0 ||
            (listens && ::listen(fd, 4) != 0))
            ADD_FAILURE() << "no listening socket";
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

    int fd = -1;
    std::uint16_t port = 0;
};

bool NoDelay(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// A raw link: nothing is sent first, and the caller's bytes and the door's cross as they are,
// outside a transfer and through the relay alike.
TEST(SocketConnection, ARawLinkCarriesTheBytesAsTheyAre) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::unique_ptr<Connection> connection = OpenSocket(sv[0], {30, 80}, LineKind::Raw);
    EXPECT_EQ(connection->kind(), "raw socket");
    EXPECT_EQ(connection->size(), (ScreenSize{30, 80}));
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(ReadSome(sv[1]), "") << "a raw link has no greeting";

    const std::string touchy = "\xFF\xFD\x01\xFF\xFF\r\0\r\n\x18\x11\x13"s;
    connection->write(touchy);
    EXPECT_EQ(ReadSome(sv[1]), touchy);
    ASSERT_EQ(::write(sv[1], touchy.data(), touchy.size()), static_cast<ssize_t>(touchy.size()));
    std::string keys;
    connection->read(keys, 1000ms);
    EXPECT_EQ(keys, touchy);

    std::unique_ptr<TransferLink> link = connection->openTransferLink();
    ASSERT_NE(link, nullptr);
    int program = ::dup(link->program().in);
    link->started();
    ::fcntl(program, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(::write(program, touchy.data(), touchy.size()), static_cast<ssize_t>(touchy.size()));
    ASSERT_EQ(::write(sv[1], touchy.data(), touchy.size()), static_cast<ssize_t>(touchy.size()));
    for (int i = 0; i < 4; ++i) Pump(*link);
    EXPECT_EQ(ReadSome(sv[1]), touchy);
    EXPECT_EQ(ReadSome(program), touchy);
    link.reset();
    ::close(program);
    connection.reset();
    ::close(sv[0]);
    ::close(sv[1]);
}

// A BBS that listens for its door: doorhost connects, telnet or raw, with Nagle's algorithm
// off on its side as on an inherited TCP socket; a port where nobody listens is one reason.
TEST(SocketConnection, ConnectsToABbsThatListensForItsDoor) {
    Listener bbs;
    std::unique_ptr<Connection> raw = ConnectSocket("127.0.0.1", bbs.port, {}, LineKind::Raw);
    int door = bbs.accept();
    ASSERT_GE(door, 0);
    raw->write("\xFF\r\n");
    EXPECT_EQ(ReadSome(door), "\xFF\r\n"sv);
    raw.reset();
    EXPECT_EQ(ReadSome(door), "") << "the connection closes the socket it made";
    ::close(door);

    // The greeting waits for answers that do not come: the client is the test itself.
    std::unique_ptr<Connection> telnet = ConnectSocket("localhost", bbs.port, {}, LineKind::Telnet);
    door = bbs.accept();
    ASSERT_GE(door, 0);
    EXPECT_EQ(ReadSome(door).substr(0, 3), "\xFF\xFB\x01"sv);
    telnet.reset();
    ::close(door);

    // The BBS's end as it hands it over: doorhost turns Nagle's algorithm off there.
    int inherited = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(bbs.port);
    ASSERT_EQ(::connect(inherited, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    door = bbs.accept();
    ASSERT_FALSE(NoDelay(door));
    std::unique_ptr<Connection> accepted = OpenSocket(door, {}, LineKind::Raw);
    EXPECT_TRUE(NoDelay(door));
    accepted.reset();
    ::close(door);
    ::close(inherited);

    Listener deaf(false);
    try {
        ConnectSocket("127.0.0.1", deaf.port, {}, LineKind::Raw);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ConnectFailed& e) {
        EXPECT_EQ(e.what(), "cannot connect to 127.0.0.1:" + std::to_string(deaf.port) +
                                ": Connection refused");
    }
}

TEST(SocketConnection, ADescriptorThatIsNoSocketIsRefused) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    try {
        OpenSocket(p[0], {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "descriptor " + std::to_string(p[0]) + " is not a socket");
    }
    ::close(p[0]);
    ::close(p[1]);
    try {
        OpenSocket(p[0], {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "socket descriptor " + std::to_string(p[0]) + " is not open");
    }
}

}  // namespace
}  // namespace doorhost::testing
