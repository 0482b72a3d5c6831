/*
 * Runs the web server from command line to exit status. Options are read first, then the
 * configuration, which the options override; --hash-password ends before a configuration or a
 * socket is needed. Starting follows a fixed order: get the socket, give up root, block the
 * signals, open the ledger, start the server. The main thread then waits in sigwait, and leaving
 * the try block tears down server, routes and ledger in that order.
 */
#include "host/web/web_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <mutex>

#include "host/base/escaped_text.h"
#include "host/config/command_line.h"
#include "host/config/setting_table.h"
#include "host/config/settings.h"
#include "host/node/exit_status.h"
#include "host/web/privileges.h"
#include "host/web/report_access.h"
#include "host/web/shared_ledger.h"
#include "host/web/web_routes.h"
#include "host/web/web_server.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

// Looks at the form alone: a hash must begin with $argon2, so that a password typed in by mistake
// stops the start. Both keys may be empty, which sets no password and no address prefix.
void CheckWebSettings(const Settings& settings) {
    std::string source = settings.configFile.string() + ": ";
    const WebSettings& web = settings.web;
    if (!web.reportPassword.empty() && !web.reportPassword.starts_with("$argon2"))
        throw ConfigError(source +
                          "key \"web.report_password\": expected the password's hash "
                          "(\"$argon2id$...\", from doorhost web --hash-password), not the "
                          "password");
    if (!web.url.empty() && !web.url.starts_with("https://") && !web.url.starts_with("http://"))
        throw ConfigError(source + "key \"web.url\": expected an http:// or https:// URL");
}

// The socket systemd passed (LISTEN_FDS), or -1.
int ActivatedSocket() {
    // The variables can be inherited from a parent they were meant for, so LISTEN_PID must name
    // this very process. Exactly one socket is taken; with any other count the server opens its
    // own.
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid == nullptr || fds == nullptr || std::to_string(::getpid()) != pid ||
        std::string(fds) != "1")
        return -1;
    // Passed descriptors begin after standard input, output and error.
    return 3;
}

}  // namespace

int RunWebCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Serves batch links (web.url) to callers, and the sysop's report as a page with charts, "
        "until SIGTERM.",
        "doorhost web"};
    std::string keys = "\nConfiguration keys ([web]):\n";
    for (const Setting& setting : SettingTable())
        if (setting.key.starts_with("web."))
            keys += "  " + std::string(setting.key.substr(4)) + "\n      " + setting.help + "\n";
    app.footer(
        keys +
        "\nIt listens on web.listen and web.port (127.0.0.1:8080 unless set), or on the socket "
        "systemd passes.\nBehind the sysop's reverse proxy for TLS; started as root it runs as "
        "web.user.\n\nExit status:\n  0    stopped by SIGTERM or SIGINT\n"
        "  1    it could not start (the socket, the ledger, the user)\n"
        "  2    bad command line or configuration\n");
    fs::path config;
    std::string listen;
    // -1 stands for not given, since 0 is a port one may ask for.
    int port = -1;
    bool hash = false;
    auto* hashOpt = app.add_flag("--hash-password", hash,
                                 "read a password on standard input and print the hash "
                                 "web.report_password takes");
    app.add_option("--config", config, "configuration file (TOML): [web], [[areas]], ledger")
        ->check(CLI::ExistingFile)
        ->excludes(hashOpt);
    app.add_option("--listen", listen, "the address to listen on (in place of web.listen)");
    app.add_option("--port", port, "the port (in place of web.port; 0: any free one)")
        ->check(CLI::Range(0, 65535));
    if (std::optional<int> status = ParseOrStatus(app, argc, argv, out, err))
        return *status;
    if (hash) {
        std::string password;
        std::getline(std::cin, password);
        if (password.empty()) {
            err << "doorhost web: no password on standard input\n";
            return ExitUsage;
        }
        out << HashPassword(password) << "\n";
        return ExitNormal;
    }
    // Checked here and not by the parser, as --hash-password runs without a file.
    if (config.empty()) {
        err << "doorhost web: give --config FILE\n";
        return ExitUsage;
    }
    Settings settings;
    try {
        ApplyConfigFile(config, settings);
        CheckWebSettings(settings);
    } catch (const ConfigError& e) {
        WriteConfigError(err, "web", e);
        return ExitUsage;
    }
    if (!listen.empty())
        settings.web.listen = listen;
    if (port >= 0)
        settings.web.port = static_cast<std::uint16_t>(port);
    std::optional<fs::path> ledgerFile = LedgerFileOf(settings);
    if (!ledgerFile) {
        err << "doorhost web: the links and the report are the ledger's: set \"ledger\" (or "
               "system_dir), not ledger = false\n";
        return ExitUsage;
    }

    // Server threads may log at the same time; the mutex keeps each line whole. It and err are
    // captured by reference and must outlive the server, as the order of declarations ensures.
    std::mutex logMutex;
    WebLog log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        err << "doorhost " << EscapedText(line) << "\n" << std::flush;
    };
    std::string why;
    // A passed socket takes precedence over the address and port from the options and the file.
    int fd = ActivatedSocket();
    if (fd < 0)
        fd = ListenOn(settings.web.listen, settings.web.port, why);
    if (fd < 0) {
        err << "doorhost web: cannot listen: " << why << "\n";
        return ExitFailed;
    }
    // After the socket, as a port below 1024 may need root to bind, and before the ledger, so that
    // its file is opened with the user's rights.
    if (!DropPrivileges(settings.web.user, why)) {
        ::close(fd);
        err << "doorhost web: " << why << "\n";
        return ExitFailed;
    }
    // The threads the server starts take this mask: the signals wait for sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        SharedLedger ledger(*ledgerFile);
        WebRoutes routes(settings, ledger, log);
        WebServerOptions options;
        options.listenFd = fd;
        options.connections = settings.web.connections;
        options.connectionsPerAddress = settings.web.connectionsPerAddress;
        options.requestsPerMinute = settings.web.requestsPerMinute;
        // Asked of the socket itself, because port 0 or systemd's socket leaves the setting
        // without the real number.
        std::uint16_t bound = LocalPort(fd);
        // Declared last, so it is destroyed first, while the routes and the ledger its handler
        // uses still exist.
        WebServer server(
            options, [&](const WebRequest& request) { return routes.answer(request); }, log);
        log("web: listening on port " + std::to_string(bound) + ", the ledger " +
            ledgerFile->string());
        int signal = 0;
        sigwait(&stop, &signal);
        log("web: stopped by signal " + std::to_string(signal));
    } catch (const std::exception& e) {
        err << "doorhost web: " << EscapedText(e.what()) << "\n";
        return ExitFailed;
    }
    return ExitNormal;
}

}  // namespace doorhost
