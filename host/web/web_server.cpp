/*
 * Runs a libmicrohttpd daemon on a socket that already listens and hands each acceptable GET or
 * HEAD to one handler. The library calls Access for a request; it builds a WebRequest, turns away
 * what breaks the limits, and Queue makes the WebResponse into the library's own. A streamed body
 * is then pulled through ReadStream as the connection takes it, and Completed tells its source how
 * it ended. The pool's threads share one Context, so the handler and the log must bear calls from
 * several threads at once.
 */
#include "host/web/web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "host/web/rate_limit.h"

namespace doorhost {

// The daemon holds a bare pointer to this, so it must stay at one address and outlive the daemon.
struct WebServer::Context {
    WebServerOptions options;
    WebHandler handler;
    WebLog log;
    RateLimit rate;
};

namespace {

// What a streamed response and its connection share; each holds it until it is done.
struct Stream {
    std::unique_ptr<BodySource> source;
    std::uint64_t made = 0;
};

// Set for each request at its first call, ended in the completion callback.
struct RequestState {
    std::shared_ptr<Stream> stream;
};

ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto& stream = **static_cast<std::shared_ptr<Stream>*>(cls);
    ssize_t n = stream.source->read(buffer, max);
    if (n < 0)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    // A plain 0 would mean to the library that nothing is ready yet, so the end needs its own
    // code.
    if (n == 0)
        return MHD_CONTENT_READER_END_OF_STREAM;
    stream.made += static_cast<std::uint64_t>(n);
    return n;
}

// Drops only the library's share; the Stream lives on while RequestState holds the other, as
// Completed still needs its source.
void FreeStream(void* cls) {
    delete static_cast<std::shared_ptr<Stream>*>(cls);
}

MHD_Result Queue(MHD_Connection* connection, WebResponse response, RequestState& state) {
    MHD_Response* r = nullptr;
    if (response.stream) {
        // The size must be read before the source is moved away; the library announces it as
        // Content-Length.
        std::uint64_t size = response.stream->size();
        auto stream = std::make_shared<Stream>();
        stream->source = std::move(response.stream);
        state.stream = stream;
        // A void pointer carries no ownership, so the library gets a shared_ptr of its own on the
        // heap. A streamed response is read in blocks of 32 KB, whatever its size.
        r = MHD_create_response_from_callback(size, 32 * 1024, &ReadStream,
                                              new std::shared_ptr<Stream>(stream), &FreeStream);
    } else {
        // The body is copied because `response` is gone when Queue returns, before the library has
        // sent it.
        r = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (r == nullptr)
        return MHD_NO;
    // No page of ours runs a script, takes a frame or names another site.
    MHD_add_response_header(r, "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; "
                            "frame-ancestors 'none'");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    // A batch link's token is in the URL: no page sends it on.
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : response.headers)
        MHD_add_response_header(r, name.c_str(), value.c_str());
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
    // Queueing took a reference of its own; this gives up ours. If queueing failed it was the last
    // one, and FreeStream runs here.
    MHD_destroy_response(r);
    return queued;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
    return MHD_YES;
}

// A peer that cannot be named becomes "?" and does not count as loopback; all such peers share one
// rate.
std::string Address(MHD_Connection* connection, bool& loopback) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    loopback = false;
    if (info == nullptr || info->client_addr == nullptr)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) != 0;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            loopback = in6->sin6_addr.s6_addr[12] == 127;
    }
    return text;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, std::size_t*, void** requestState) {
    auto& context = *static_cast<WebServer::Context*>(cls);
    auto* state = new RequestState;
    *requestState = state;
    WebRequest request;
    request.method = method != nullptr ? method : "";
    request.path = url != nullptr ? url : "";
    request.address = Address(connection, request.loopback);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.headers);

    WebResponse response;
    // An exception must not unwind into the library's C code, so a failing handler becomes a 500
    // and a log line.
    try {
        // The order decides the answer: a PUT with a body gets 405, not 413. The rate comes last,
        // so requests refused above it use up none of the address's allowance.
        if (request.method != "GET" && request.method != "HEAD") {
            response = PlainResponse(405, "Only GET and HEAD are served here.\n");
            response.headers.emplace_back("Allow", "GET, HEAD");
        } else if (request.headers.size() > static_cast<std::size_t>(context.options.maxHeaders)) {
            response = PlainResponse(431, "Too many header fields.\n");
        } else if (!request.header("Transfer-Encoding").empty() ||
                   (!request.header("Content-Length").empty() &&
                    request.header("Content-Length") != "0")) {
            response = PlainResponse(413, "A request here has no body.\n");
        } else if (!context.rate.allow(request.address)) {
            response = PlainResponse(429, "Too many requests; try again in a minute.\n");
            response.headers.emplace_back("Retry-After", "60");
        } else {
            response = context.handler(request);
        }
    } catch (const std::exception& e) {
        context.log("web: " + request.path + ": " + e.what());
        response = PlainResponse(500, "The server cannot answer this now.\n");
    }
    return Queue(connection, std::move(response), *state);
}

void Completed(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode code) {
    auto* state = static_cast<RequestState*>(*requestState);
    if (state == nullptr)
        return;
    // `whole` is true only for the library's normal end; a timeout or a dropped line gives false
    // with the bytes made until then. After a HEAD, whose body is not read, the count is 0.
    if (state->stream)
        state->stream->source->finished(state->stream->made,
                                        code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
    delete state;
    *requestState = nullptr;
}

void Logger(void* cls, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    static_cast<WebServer::Context*>(cls)->log("web: " + line);
}

}  // namespace

std::string WebRequest::header(std::string_view name) const {
    // The first match wins when a field is repeated. Sizes are compared first, as strncasecmp
    // alone would accept a longer key that starts with `name`.
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return {};
}

bool WebRequest::forwarded() const {
    return !header("Forwarded").empty() || !header("X-Forwarded-For").empty() ||
           !header("X-Real-IP").empty();
}

WebResponse PlainResponse(int status, std::string text) {
    WebResponse r;
    r.status = status;
    r.body = std::move(text);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

WebServer::WebServer(const WebServerOptions& options, WebHandler handler, WebLog log)
    : context_(new Context{options, std::move(handler), std::move(log),
                           RateLimit(options.requestsPerMinute)}) {
    // The options go through C varargs, so each value must have the exact type the library reads,
    // hence the casts. Port 0 is unused, because the listening socket is given.
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &Access, context_.get(), MHD_OPTION_EXTERNAL_LOGGER, &Logger, context_.get(),
        MHD_OPTION_LISTEN_SOCKET, options.listenFd, MHD_OPTION_THREAD_POOL_SIZE, options.threads,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.connections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(options.connectionsPerAddress),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.requestMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        options.timeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr, MHD_OPTION_END);
    // A constructor that throws does not get its destructor run, so the socket is closed here to
    // keep the promise that the server closes it.
    if (daemon_ == nullptr) {
        ::close(options.listenFd);
        throw std::runtime_error("the HTTP server cannot start");
    }
}

// Stopping joins the library's threads, so no callback can still use context_ when the members are
// destroyed after this body.
WebServer::~WebServer() {
    // Closes the listening socket too.
    MHD_stop_daemon(daemon_);
}

int ListenOn(const std::string& address, std::uint16_t port, std::string& why) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        length = sizeof *in;
    } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        why = address + " is no numeric IPv4 or IPv6 address";
        return -1;
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        // The text of errno is taken before close, which may overwrite it.
        why = address + " port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace doorhost
