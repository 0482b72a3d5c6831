// doorhost web as a caller's browser and the sysop's meet it: started on a free loopback port,
// fetched with curl and with chromium.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/ledger/sqlite_ledger.h"
#include "host/request/menu_functions.h"
#include "host/testing/fake_channel.h"
#include "host/transfers/local_transfer.h"
#include "host/web/report_access.h"
#include "host/web/web_test_support.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

// Gives the command's exit status, or -1 when the shell did not exit by itself, so a killed
// command does not pass for 0.
int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ZIP `zip` unpacked holds exactly `files` (name in it to the file it came from), byte
// for byte, and unzip finds every CRC right.
void ExpectZipOf(const fs::path& dir, const std::string& zip,
                 const std::map<std::string, fs::path>& files) {
    // Both names are fixed, so files left by an earlier call on this folder must go first, or they
    // would be counted below.
    fs::path archive = dir / "got.zip", out = dir / "unzipped";
    fs::remove_all(out);
    std::ofstream(archive, std::ios::binary) << zip;
    ASSERT_EQ(Shell("unzip -tqq '" + archive.string() + "' >/dev/null"), 0);
    ASSERT_EQ(Shell("unzip -qq '" + archive.string() + "' -d '" + out.string() + "'"), 0);
    // The count catches a file too many and the loop below a missing or altered one; only together
    // do they prove `exactly`.
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        found += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(found, files.size());
    for (const auto& [name, source] : files)
        EXPECT_EQ(ReadFile(out / name), ReadFile(source)) << name;
}

// Reads one integer straight from the ledger's file, past the server; -1 stands for a query
// without a row.
std::int64_t LedgerNumber(const fs::path& ledger, const std::string& sql) {
    Database db(ledger);
    Statement query(db, sql.c_str());
    return query.step() ? query.integer(0) : -1;
}

TEST(WebLinks, ABatchIsOneZipOfItsFilesAndOneFileIsItself) {
    WebSystem web;
    std::string batch = web.grant({"DOCS/RULES.TXT", "DOCS/BINARY.BIN", "GAMES/RULES.TXT"});
    std::string single = web.grant({"GAMES/DOOM.ZIP"});
    ASSERT_TRUE(web.start()) << web.log();

    CurlResult zip = Curl(web.dir(), "'" + web.url("/l/" + batch) + "'");
    ASSERT_EQ(zip.status, 200) << zip.body;
    EXPECT_EQ(zip.header("Content-Type"), "application/zip");
    EXPECT_EQ(zip.header("Content-Length"), std::to_string(zip.body.size()));
    // Two areas hold a RULES.TXT: the second goes into its area's folder.
    ExpectZipOf(web.dir(), zip.body,
                {{"RULES.TXT", web.file("DOCS/RULES.TXT")},
                 {"BINARY.BIN", web.file("DOCS/BINARY.BIN")},
                 {"GAMES/RULES.TXT", web.file("GAMES/RULES.TXT")}});

    // Under web.url's path too, as a proxy may pass it on.
    CurlResult file = Curl(web.dir(), "'" + web.url("/filereq/l/" + single) + "'");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body, ReadFile(web.file("GAMES/DOOM.ZIP")));
    EXPECT_EQ(file.header("Accept-Ranges"), "bytes");
    EXPECT_NE(file.header("Content-Disposition").find("filename=\"DOOM.ZIP\""), std::string::npos);

    // The server stops first: a source hears of its end in finished(), which can run after curl
    // already has the last byte, and the counts must be in before they are read.
    web.stop();
    std::string total = std::to_string(zip.body.size() + file.body.size());
    EXPECT_EQ(LedgerNumber(web.ledgerFile(), "SELECT sum(bytes_served) FROM links"),
              static_cast<std::int64_t>(zip.body.size() + file.body.size()));
    EXPECT_EQ(LedgerNumber(web.ledgerFile(), "SELECT sum(used) FROM links"), 2);
}

// The caller's side: his results offer the batch on the web before he is asked to take it by
// his line; he declines, and fetches it with the link the screen showed him.
// Jane's session with `web`'s areas and links of 24 hours and 3 uses: she asks for the lines
// of `request` and answers with `keys`.
FakeChannel AskForABatch(WebSystem& web, const std::string& request, const std::string& keys,
                         bool lineCarriesBinary = true) {
    fs::path system = web.dir() / "system";
    std::ofstream(system / "reqlist.001") << request;
    FileAreas areas(
        {{"DOCS", web.dir() / "areas" / "docs", ""}, {"GAMES", web.dir() / "areas" / "games", ""}});
    DosPathResolver paths({{'C', web.dir()}}, system);
    LocalTransfer transfer(web.dir() / "downloads");
    FakeChannel channel;
    channel.keys = keys;
    Limits limits;
    // The same file the web server opens later, so a link made in this session is one it can
    // serve.
    SqliteLedger ledger(web.ledgerFile(), {});
    ledger.startSession("Jane Doe", 1);
    MenuContext context{paths, areas, limits, system, transfer};
    // The context keeps a pointer to this local, so the menu must be done with it before the
    // function returns.
    context.ledger = &ledger;
    context.webUrl = "https://bbs.example/filereq/";
    context.linkTerms = {std::chrono::hours(24), 3};
    context.lineCarriesBinary = lineCarriesBinary;
    MenuFunctions menu(context, channel, {});
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    ledger.endSession(0, "left");
    return channel;
}

// Follows one token from the caller's screen to the web server, and shows that the offer comes
// before the question.
TEST(WebLinks, TheResultsOfABatchOfferItsLink) {
    WebSystem web;
    FakeChannel channel =
        AskForABatch(web, "[DOCS]\r\nRULES.TXT\r\nBINARY.BIN\r\nNOPE.ZIP\r\n", "N");
    // NOPE.ZIP is not found, so two of the three names count: RULES.TXT with 10 bytes and
    // BINARY.BIN with 300,000 make 300,010.
    const std::string offer =
        "\n2 files, 300,010 bytes in all.\n"
        "On the web for 24 hours, 3 times: https://bbs.example/filereq/l/";
    std::size_t at = channel.shown.find(offer);
    ASSERT_NE(at, std::string::npos) << channel.shown;
    // A token has a fixed length, so it can be cut out by position; what follows it is then
    // compared to the very end of the screen.
    std::string token = channel.shown.substr(at + offer.size(), LinkTokenLength);
    EXPECT_EQ(channel.shown.substr(at + offer.size() + LinkTokenLength),
              "\nSend 2 files (300,010 bytes)? [Y/n] No\nNothing was sent.\n");
    for (const std::string& note : channel.notes)
        EXPECT_EQ(note.find(token), std::string::npos) << "the log keeps no token: " << note;

    ASSERT_TRUE(web.start()) << web.log();
    CurlResult zip = Curl(web.dir(), "'" + web.url("/filereq/l/" + token) + "'");
    ASSERT_EQ(zip.status, 200);
    ExpectZipOf(
        web.dir(), zip.body,
        {{"RULES.TXT", web.file("DOCS/RULES.TXT")}, {"BINARY.BIN", web.file("DOCS/BINARY.BIN")}});
}

// Behind a BBS that translates the door's output the batch goes by its link alone: no
// question, nothing sent by the line.
TEST(WebLinks, ALineThatCannotCarryBinaryGetsTheLinkInPlaceOfTheTransfer) {
    WebSystem web;
    FakeChannel channel = AskForABatch(web, "[DOCS]\r\nRULES.TXT\r\n", "", false);
    const std::string offer = "On the web for 24 hours, 3 times: https://bbs.example/filereq/l/";
    std::size_t at = channel.shown.find(offer);
    ASSERT_NE(at, std::string::npos) << channel.shown;
    EXPECT_EQ(channel.shown.substr(at + offer.size() + LinkTokenLength),
              "\nThis line cannot carry a batch: fetch it at the link.\n");
    // The other tests fetch RULES.TXT from this area, so its absence here means the line sent
    // nothing, not that the name was wrong.
    EXPECT_FALSE(fs::exists(web.dir() / "downloads" / "RULES.TXT"));
}

// Each dead, malformed or foreign path must get the same answer, so that a reply does not tell an
// expired link from a guess.
TEST(WebLinks, ATokenThatFindsNoLiveLinkGetsNotFoundAndNothing) {
    WebSystem web;
    std::string live = web.grant({"DOCS/RULES.TXT"}, 1);
    // Granted 25 hours ago, which has to be past its life for the `expired` case to mean anything.
    std::string expired =
        web.grant({"DOCS/RULES.TXT"}, 3, "Jane Doe", std::time(nullptr) - 25 * 3600);
    std::string usedUp = web.grant({"DOCS/RULES.TXT", "GAMES/DOOM.ZIP"}, 1);
    ASSERT_TRUE(web.start()) << web.log();
    ASSERT_EQ(Curl(web.dir(), "'" + web.url("/l/" + usedUp) + "'").status, 200);

    // One changed character keeps the length and the alphabet right, so only the lookup can refuse
    // it. Choosing between x and y makes sure it differs even if the token already had an x there.
    std::string guessed = live;
    guessed[3] = guessed[3] == 'x' ? 'y' : 'x';
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"expired", "/l/" + expired},
        {"used up", "/l/" + usedUp},
        {"guessed", "/l/" + guessed},
        {"one short", "/l/" + live.substr(1)},
        {"one more", "/l/" + live + "A"},
        {"not base64url", "/l/" + live.substr(0, 15) + "."},
        {"a path", "/l/../../../../etc/passwd"},
        {"escaped", "/l/%2e%2e%2f%2e%2e%2fsecret.txt"},
        {"no token", "/l/"},
        {"a file's path", "/secret.txt"},
        {"the root", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without --path-as-is curl would fold the ../ steps itself and the server would not see
        // them.
        CurlResult r = Curl(web.dir(), "--path-as-is '" + web.url(c.path) + "'");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "Not found.\n");
        EXPECT_EQ(r.header("Content-Disposition"), "");
    }
    // The live one is untouched by all that, and a HEAD takes none of its one use.
    EXPECT_EQ(Curl(web.dir(), "-I '" + web.url("/l/" + live) + "'").status, 200);
    // The order matters: the HEAD above must leave the one use for this GET, which spends it, so
    // the last GET finds nothing.
    EXPECT_EQ(Curl(web.dir(), "'" + web.url("/l/" + live) + "'").body, "Be kind.\r\n");
    EXPECT_EQ(Curl(web.dir(), "'" + web.url("/l/" + live) + "'").status, 404);
}

TEST(WebLinks, AFileChangedSinceTheLinkIsNotServed) {
    WebSystem web;
    std::string token = web.grant({"DOCS/RULES.TXT"});
    // Grows the file from 10 to 20 bytes after the link was made, so it is no longer the file the
    // caller was offered.
    std::ofstream(web.file("DOCS/RULES.TXT"), std::ios::app) << "and more\r\n";
    ASSERT_TRUE(web.start()) << web.log();
    CurlResult r = Curl(web.dir(), "'" + web.url("/l/" + token) + "'");
    // 410 rather than 404: the link is live, but its file is gone in the form it had.
    EXPECT_EQ(r.status, 410);
    EXPECT_EQ(r.body.find("Be kind"), std::string::npos);
}

// A 1 GB file (sparse, with marks at its ends and its middle) cut off half way and resumed
// with a range, as a browser resumes it.
TEST(WebLinks, ALargeFileResumesByRange) {
    WebSystem web;
    constexpr std::uint64_t Size = 1ull << 30, Half = Size / 2;
    fs::path big = web.file("GAMES/BIG.ISO");
    {
        // Seeking past the end leaves holes that read as zeros. The last mark starts at Size - 3
        // and is three bytes long, so the file is exactly Size bytes. The block closes it before
        // the link is granted.
        std::ofstream out(big, std::ios::binary);
        out << "START";
        out.seekp(static_cast<std::streamoff>(Half));
        out << "HALF!";
        out.seekp(static_cast<std::streamoff>(Size - 3));
        out << "END";
    }
    std::string token = web.grant({"GAMES/BIG.ISO"}, 1);
    ASSERT_TRUE(web.start()) << web.log();
    std::string url = web.url("/l/" + token);

    // The first half, then the caller's line drops: curl is cut off mid-way.
    auto read = [&](const std::string& arguments, std::uint64_t from, std::uint64_t most) {
        // Reads curl's output from file offset `from` until `most` bytes have come or curl ends,
        // and gives back the offset reached and the marks met on the way. The pipe keeps the
        // gigabyte out of memory and off the disk.
        FILE* pipe = ::popen(("curl -s " + arguments + " '" + url + "'").c_str(), "r");
        std::vector<char> buffer(1 << 20);
        std::uint64_t at = from;
        std::string marks;
        while (at - from < most) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), most - (at - from)));
            std::size_t got = std::fread(buffer.data(), 1, want, pipe);
            if (got == 0)
                break;
            // Takes up to five bytes from each mark inside this chunk. Reads begin at 0 or Half,
            // both multiples of the 1 MiB buffer, so a full chunk does not split a mark: START and
            // HALF! open a chunk, and Size - 3 leaves three bytes, END, at the end of the last.
            for (std::uint64_t mark : {std::uint64_t{0}, Half, Size - 3})
                if (mark >= at && mark < at + got)
                    marks += std::string(buffer.data() + (mark - at),
                                         std::min<std::size_t>(5, got - (mark - at)));
            at += got;
        }
        ::pclose(pipe);
        return std::make_pair(at, marks);
    };
    // Leaves off with half the file unread. HALF! starts at the very byte where this ends, so only
    // START is seen.
    auto [cut, first] = read("", 0, Half);
    ASSERT_EQ(cut, Half);
    EXPECT_EQ(first, "START");
    // A suffix range: the last three bytes, 1073741821 to 1073741823. The link's one use is
    // already spent, yet ranges that begin further in still get served.
    CurlResult tail = Curl(web.dir(), "-r -3 '" + url + "'");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("Content-Range"), "bytes " + std::to_string(Size - 3) + "-" +
                                                std::to_string(Size - 1) + "/" +
                                                std::to_string(Size));
    EXPECT_EQ(tail.body, "END");
    EXPECT_EQ(Curl(web.dir(), "-r " + std::to_string(Size) + "- '" + url + "'").status, 416);
    // `most` is more than the half that is left, so the loop ends when curl does: Half + Half =
    // Size.
    auto [end, second] = read("-r " + std::to_string(Half) + "-", Half, Size);
    EXPECT_EQ(end, Size);
    EXPECT_EQ(second, "HALF!END");
    // Its one use was the first download: a new one from the first byte is refused.
    EXPECT_EQ(Curl(web.dir(), "-r 0-9 '" + url + "'").status, 404);
}

// The peak resident memory of a process in kB, from Linux's /proc; 0 if it cannot be read. stoull
// skips the blanks after the six characters of VmHWM: and stops at the unit.
std::uint64_t HighWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    return 0;
}

// 100 downloads at once, 20 of each of five callers' links, slowed so they overlap: each is
// whole, the server's memory stays bounded, and each caller's day counts his batch once.
TEST(WebLinks, AHundredDownloadsAtOnce) {
    WebSystem web;
    std::vector<std::string> callers = {"Ann", "Bob", "Cy", "Di", "Ed"};
    // Five links of 20 uses each cover the 100 downloads exactly, so one use counted too many
    // would get a download refused.
    std::vector<std::string> tokens;
    for (const std::string& caller : callers)
        tokens.push_back(web.grant({"DOCS/BINARY.BIN", "GAMES/DOOM.ZIP"}, 20, caller));
    ASSERT_TRUE(web.start()) << web.log();
    // The peak does not fall when memory is freed, so the growth from here on is what the
    // downloads cost; the later reading has to come before the server stops.
    std::uint64_t before = HighWaterKb(web.pid());

    // At 1 MB a second each ZIP of some 1.3 MB takes about a second, and --parallel-immediate
    // opens new connections at once, so the transfers overlap.
    std::string arguments =
        "-s --no-progress-meter --parallel --parallel-immediate --parallel-max 100 --limit-rate 1M";
    for (int i = 0; i < 100; ++i)
        arguments += " -o '" + (web.dir() / ("dl-" + std::to_string(i))).string() + "' '" +
                     web.url("/l/" + tokens[static_cast<std::size_t>(i) % tokens.size()]) + "'";
    ASSERT_EQ(Shell("curl " + arguments), 0);
    std::uint64_t after = HighWaterKb(web.pid());

    std::string first = ReadFile(web.dir() / "dl-0");
    ExpectZipOf(
        web.dir(), first,
        {{"BINARY.BIN", web.file("DOCS/BINARY.BIN")}, {"DOOM.ZIP", web.file("GAMES/DOOM.ZIP")}});
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(ReadFile(web.dir() / ("dl-" + std::to_string(i))), first) << i;
    // A hundred whole copies would be 130 MB; a buffer each is a few.
    EXPECT_LT(after - before, 48u * 1024) << "kB more at the peak";
    web.stop();

    // Least and most are both 20, so every one of the five links was used 20 times.
    EXPECT_EQ(LedgerNumber(web.ledgerFile(), "SELECT min(used) FROM links"), 20);
    EXPECT_EQ(LedgerNumber(web.ledgerFile(), "SELECT max(used) FROM links"), 20);
    // Here the ZIP's full size counts, once for each download, unlike the day's use below.
    EXPECT_EQ(LedgerNumber(web.ledgerFile(), "SELECT sum(bytes_served) FROM links"),
              static_cast<std::int64_t>(100 * first.size()));
    for (const std::string& caller : callers) {
        SqliteLedger ledger(web.ledgerFile(), {});
        ledger.startSession(caller, 2);
        std::optional<DailyUse> used = ledger.usedToday();
        ASSERT_TRUE(used);
        // Two files of 300,000 and 1,000,000 bytes make 1,300,000: the batch counts once, at its
        // files' own sizes, and not 20 times.
        EXPECT_EQ(used->files, 2u) << caller;
        EXPECT_EQ(used->bytes, 1300u * 1000) << caller;
    }
}

TEST(WebServer, RefusesWhatNoPageNeeds) {
    WebSystem web;
    std::string token = web.grant({"DOCS/RULES.TXT"});
    ASSERT_TRUE(web.start()) << web.log();
    std::string url = "'" + web.url("/l/" + token) + "'";
    std::string manyHeaders;
    // Eighty fields exceed the default limit of 64, even before curl adds its own.
    for (int i = 0; i < 80; ++i) manyHeaders += " -H 'X-Filler-" + std::to_string(i) + ": x'";
    fs::path huge = web.dir() / "huge-header";
    // 100,000 bytes exceed the default 64 KiB of a connection's memory. Access counts fields, not
    // bytes, so this 431 comes from the library.
    std::ofstream(huge) << "X-Huge: " << std::string(100 * 1000, 'h') << "\n";
    struct Case {
        const char* what;
        std::string arguments;
        int status;
    } cases[] = {
        {"a POST", "-X POST " + url, 405},
        {"a PUT with a body", "-X PUT --data-binary hello " + url, 405},
        {"a GET with a body", "-X GET --data-binary hello " + url, 413},
        {"too many header fields", manyHeaders + " " + url, 431},
        {"a header too large", "-H @" + huge.string() + " " + url, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurlResult r = Curl(web.dir(), c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.find("Be kind"), std::string::npos);
    }
    EXPECT_EQ(Curl(web.dir(), url).body, "Be kind.\r\n") << "the link kept its uses";
}

TEST(WebServer, AFloodFromOneAddressIsRefused) {
    WebSystem web("requests_per_minute = 5\n");
    // The table's own rate is the one the test sets last.
    std::string config = ReadFile(web.dir() / "doorhost.toml");
    // TOML takes a key only once in a table, so the old line must go. The 29 is its length,
    // newline included.
    config.replace(config.find("requests_per_minute = 100000\n"), 29, "");
    std::ofstream(web.dir() / "doorhost.toml") << config;
    ASSERT_TRUE(web.start()) << web.log();
    std::vector<int> statuses;
    for (int i = 0; i < 7; ++i)
        statuses.push_back(Curl(web.dir(), "'" + web.url("/") + "'").status);
    // A 404 counts against the rate like a page does: five requests reach the handler, the sixth
    // and seventh do not.
    EXPECT_EQ(statuses, (std::vector<int>{404, 404, 404, 404, 404, 429, 429}));
}

TEST(WebServer, StartedAsRootItRunsAsTheConfiguredUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not running as root: there are no privileges to drop";
    WebSystem web;
    ASSERT_TRUE(web.start()) << web.log();
    std::ifstream status("/proc/" + std::to_string(web.pid()) + "/status");
    std::string uids;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Uid:"))
            uids = line;
    // The four numbers are the real, effective, saved and file system user ids. A saved id of root
    // would let the process take its privileges back, so all must be nobody's.
    std::string nobody = std::to_string(::getpwnam("nobody")->pw_uid);
    EXPECT_EQ(uids, "Uid:\t" + nobody + "\t" + nobody + "\t" + nobody + "\t" + nobody);

    // And without a user to become, it does not start as root.
    WebSystem rootOnly;
    std::string config = ReadFile(rootOnly.dir() / "doorhost.toml");
    config.replace(config.find("user = \"nobody\"\n"), 16, "");
    std::ofstream(rootOnly.dir() / "doorhost.toml") << config;
    EXPECT_FALSE(rootOnly.start());
    EXPECT_NE(rootOnly.log().find("started as root: set web.user"), std::string::npos);
}

}  // namespace
}  // namespace doorhost::testing

namespace doorhost::testing {
namespace {

// A few calls over the last days: names found and not found (one a caller's markup), files
// sent, and one call before the report's 30 days.
void FillLedger(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    // Each call gets a ledger whose clock stands still at `at`, so its rows are dated in the past
    // without waiting.
    auto call = [&](std::time_t at, const char* caller, std::vector<LedgerRequest> asked,
                    std::vector<LedgerFile> sent) {
        SqliteLedger ledger(file, {}, {std::chrono::seconds(5), [at] { return at; }});
        ledger.startSession(caller, 1);
        ledger.requests(asked);
        auto ids = ledger.downloading(sent);
        for (std::size_t i = 0; i < sent.size(); ++i)
            ledger.downloaded((*ids)[i], true, sent[i].bytes, "");
        ledger.endSession(0, "left");
    };
    LedgerRequest doom{"DOOM2.ZIP", "DOOM2.ZIP", "not found", RequestKind::NotFound};
    // HTML as a file name, to show that the report page escapes what callers type.
    LedgerRequest markup{"<script>x</script>", "<script>x</script>", "not found",
                         RequestKind::NotFound};
    LedgerRequest rules{"RULES.TXT", "RULES.TXT", "found, 10 bytes", RequestKind::Found};
    // Forty days back lies outside the report's 30, so DOOM2.ZIP counts twice, for Jane Doe and
    // Bob, and not three times.
    call(now - 40 * 86400, "Old Caller", {doom}, {});
    call(now - 3 * 86400, "Jane Doe", {doom, rules}, {{"DOCS", "RULES.TXT", 10}});
    call(now - 86400, "Bob", {doom, markup}, {});
    call(now, "Jane Doe", {rules}, {{"DOCS", "RULES.TXT", 10}});
}

TEST(WebReport, BehindItsPasswordOrForThisMachineAlone) {
    // Without a password the report is for a direct loopback peer alone. curl runs on this
    // machine, so the first request passes, and only an added header makes the second one a
    // stranger.
    WebSystem open;
    FillLedger(open.ledgerFile());
    ASSERT_TRUE(open.start()) << open.log();
    EXPECT_EQ(Curl(open.dir(), "'" + open.url("/report") + "'").status, 200);
    // Through the sysop's proxy the peer is this machine, but the caller is not.
    CurlResult proxied =
        Curl(open.dir(), "-H 'X-Forwarded-For: 198.51.100.7' '" + open.url("/report") + "'");
    EXPECT_EQ(proxied.status, 403);
    EXPECT_EQ(proxied.body.find("DOOM2"), std::string::npos);

    WebSystem locked("report_password = \"" + HashPassword("s3cret pass") + "\"\n");
    FillLedger(locked.ledgerFile());
    ASSERT_TRUE(locked.start()) << locked.log();
    // The wrong password is a prefix of the right one, so a comparison that stops early would show
    // up here.
    struct Case {
        const char* what;
        std::string arguments;
        int status;
    } cases[] = {
        {"no password", "", 401},
        {"a wrong one", "-u 'sysop:s3cret'", 401},
        {"not Basic", "-H 'Authorization: Bearer s3cret pass'", 401},
        {"not base64", "-H 'Authorization: Basic !!!'", 401},
        {"the password", "-u 'sysop:s3cret pass'", 200},
        {"again, remembered", "-u 'sysop:s3cret pass'", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurlResult r = Curl(locked.dir(), c.arguments + " '" + locked.url("/report") + "'");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.find("DOOM2") != std::string::npos, c.status == 200);
        if (c.status == 401) {
            EXPECT_EQ(r.header("WWW-Authenticate"),
                      "Basic realm=\"filereq report\", charset=\"UTF-8\"");
        }
    }
    // The hash is in the configuration; the password is nowhere.
    EXPECT_EQ(ReadFile(locked.dir() / "doorhost.toml").find("s3cret"), std::string::npos);
}

TEST(WebReport, EachTableHasItsCsv) {
    WebSystem web;
    FillLedger(web.ledgerFile());
    ASSERT_TRUE(web.start()) << web.log();
    CurlResult page = Curl(web.dir(), "'" + web.url("/report") + "'");
    // The link is relative: from /report it leads to /report/2.csv, and from /filereq/report to
    // /filereq/report/2.csv, so the page need not know its prefix.
    ASSERT_NE(page.body.find("<a href=\"report/2.csv\">CSV</a>"), std::string::npos);
    CurlResult csv = Curl(web.dir(), "'" + web.url("/filereq/report/2.csv") + "'");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    // As `doorhost report --csv` writes it: each row led by its table's name.
    EXPECT_EQ(csv.body,
              "not-found,Name,Times,Callers\r\nnot-found,DOOM2.ZIP,2,2\r\n"
              "not-found,<script>x</script>,1,1\r\n");
    // The numbers begin at 1, so 0 is as unknown as 99; the other two are not of the form N.csv.
    for (const char* path : {"/report/0.csv", "/report/99.csv", "/report/2.txt", "/report/x"})
        EXPECT_EQ(Curl(web.dir(), "'" + web.url(path) + "'").status, 404) << path;
}

// Debian's chromium, headless, as the sysop's browser: the page it builds holds both charts
// and the tables, and the caller's markup stays text.
TEST(WebReport, ABrowserShowsBothChartsAndTheTables) {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/setup-deps installs it)";
    WebSystem web;
    FillLedger(web.ledgerFile());
    ASSERT_TRUE(web.start()) << web.log();
    fs::path profile = web.dir() / "chromium-profile", dom = web.dir() / "dom.html";
    fs::create_directories(profile);
    // chromium refuses to run as root with its sandbox, hence --no-sandbox there. --dump-dom
    // prints the tree the browser has built, so the counts below are of parsed elements, not of
    // the server's text.
    std::string command =
        "chromium --headless --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir='" +
        profile.string() + "' " + (::geteuid() == 0 ? "--no-sandbox " : "") + "--dump-dom '" +
        web.url("/report") + "' >'" + dom.string() + "' 2>/dev/null";
    ASSERT_EQ(Shell(command), 0);
    std::string page = ReadFile(dom);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = page.find(what); at != std::string::npos;
             at = page.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<svg"), 2u) << page;
    EXPECT_EQ(count("id=\"chart-days\""), 1u);
    // Days without a call have a bar too: the ledger holds calls on just three days of the 30.
    EXPECT_EQ(count("<rect class=\"requests\""), 30u) << "a bar for each of 30 days";
    EXPECT_EQ(count("<rect class=\"downloads\""), 30u);
    EXPECT_EQ(count("id=\"chart-not-found\""), 1u);
    EXPECT_EQ(count("<rect class=\"bar\""), 2u) << "DOOM2.ZIP and the markup";
    EXPECT_NE(page.find("<title>DOOM2.ZIP: 2</title>"), std::string::npos);
    // A script element would mean the caller's name was taken as markup; kept as text, it is
    // written out with its angle brackets escaped.
    EXPECT_EQ(count("<script"), 0u);
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_GE(count("<table>"), 6u);
    for (const char* title : {"Most requested names", "Most downloaded files", "Downloads per area",
                              "Downloads per caller", "Refusals by reason"})
        EXPECT_NE(page.find(std::string("<h2>") + title), std::string::npos) << title;
}

}  // namespace
}  // namespace doorhost::testing
