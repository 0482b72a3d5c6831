// The HTTP server under `doorhost web`, on libmicrohttpd: a few threads that poll many
// connections, each connection's memory bounded, so a hundred downloads cost a hundred small
// buffers. What every request passes before a handler sees it is here: GET or HEAD only, no
// body, a bounded header, a rate per address.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace doorhost {

struct WebRequest {
    std::string method;   // GET or HEAD
    std::string path;     // the URL's path, %-escapes decoded, without its query
    std::string address;  // the peer's, numeric
    bool loopback = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the header `name` (without regard to case); empty when it is not there.
    std::string header(std::string_view name) const;
    // It came through a proxy, which says so in a header: its peer is not the caller.
    bool forwarded() const;
};

// A body made as it is sent, read in order from its first byte.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // The next bytes, at most `max`; -1 for a fault, which cuts the connection.
    virtual ssize_t read(char* buffer, std::size_t max) = 0;
    // The response is over: the bytes made for it, and whether it went out whole.
    virtual void finished(std::uint64_t bytes, bool whole) {
        (void)bytes;
        (void)whole;
    }
};

struct WebResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::unique_ptr<BodySource> stream;  // in place of body
};
// A short text/plain answer of status `status`.
WebResponse PlainResponse(int status, std::string text);

using WebHandler = std::function<WebResponse(const WebRequest&)>;
using WebLog = std::function<void(const std::string&)>;

struct WebServerOptions {
    int listenFd = -1;  // bound and listening; the server closes it
    int connections = 256;
    int connectionsPerAddress = 32;
    int requestsPerMinute = 120;
    std::size_t requestMemory = 64 * 1024;  // of a connection: its request line and header
    int maxHeaders = 64;
    unsigned timeoutSeconds = 60;  // of an idle connection
    unsigned threads = 4;
};

class RateLimit;

class WebServer {
  public:
    // Throws std::runtime_error when it cannot start.
    WebServer(const WebServerOptions& options, WebHandler handler, WebLog log);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    struct Context;

  private:
    std::unique_ptr<Context> context_;
    MHD_Daemon* daemon_ = nullptr;
};

// A listening TCP socket on `address` (IPv4 or IPv6, numeric) and `port` (0: any free one);
// -1 with `why`.
int ListenOn(const std::string& address, std::uint16_t port, std::string& why);
std::uint16_t LocalPort(int fd);

}  // namespace doorhost
