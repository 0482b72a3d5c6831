/*
 * Runs the check command inside the test process on temporary door directories and compares its
 * status and printed lines with what is expected. A fixture lays out a directory in which the good
 * configuration has no problem; the tests then change the configuration, the arguments or the
 * files and look for the lines that change should bring. Later tests run the lists command, the
 * session's command line and the srif command on the same configuration file, to hold their
 * answers against the check's. Those commands read the file from disk, so it has to be written
 * before they are called.
 */
#include "host/commands/check_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "host/commands/lists_command.h"
#include "host/commands/srif_command.h"
#include "host/config/command_line.h"
#include "host/config/settings.h"
#include "host/ledger/sqlite_ledger.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

const char* const GoodConfig =
    "system_dir = \"system\"\n"
    "ledger = \"state/filereq.db\"\n"
    "[log]\n"
    "file = \"state/doorhost.log\"\n"
    "[zmodem]\n"
    "sz = \"sz\"\n"
    "[drives]\n"
    "C = \".\"\n"
    "[[areas]]\n"
    "name = \"DOCS\"\n"
    "dir = \"areas/docs\"\n"
    "[lists]\n"
    "allfiles = \"lists/allfiles.txt\"\n";

// A door directory as the demo's: the system directory, one area with its FILES.BBS, the list
// the door's /A sends, and lrzsz stand-ins that say their version.
class CheckFixture {
  public:
    // After this the good configuration passes, though the state directory for the ledger and the
    // log is left out on purpose: the check counts neither missing file as a problem. Tests that
    // need the directory make it themselves.
    CheckFixture() {
        fs::create_directories(root() / "system");
        fs::create_directories(root() / "areas/docs");
        fs::create_directories(root() / "lists");
        fs::create_directories(root() / "bin");
        std::ofstream(root() / "areas/docs/a.txt") << "a";
        std::ofstream(root() / "areas/docs/b.txt") << "b";
        std::ofstream(root() / "areas/docs/FILES.BBS") << "A.TXT  first\r\nB.TXT  second\r\n";
        std::ofstream(root() / "lists/allfiles.txt") << "All files\r\n";
        for (const char* name : {"sz", "rz"}) {
            // Both names link to one program, yet the expected output has "sz (lrzsz)" for one and
            // "rz (lrzsz)" for the other.
            fs::create_symlink(DOORHOST_STAND_IN, root() / "bin" / name);
        }
        // The list's own modification time is the base for the clock below, so the age comes out
        // the same however long the test takes to get there.
        struct stat st {};
        ::stat((root() / "lists/allfiles.txt").c_str(), &st);
        ::setenv("DOORHOST_STAND_IN", "version", 1);
        // Three hours and 59 seconds, 10859 seconds in all, must be told as "3 hours ago": the
        // seconds left over are dropped.
        environment.now = st.st_mtime + 3 * 3600 + 59;
        // The search path is this one directory, so transfer programs installed on the machine can
        // neither satisfy the check nor change the version it prints.
        environment.path = (root() / "bin").string();
        environment.executable = DOORHOST_BINARY;
    }

    const fs::path& root() const { return temp_.path(); }

    // Writes the configuration anew on each call, so one fixture can be run with several texts one
    // after the other. What out held before is replaced by the standard output followed by the
    // error output; a test that must tell the two apart has to call the command itself.
    int run(const std::string& config, std::vector<std::string> arguments, std::string& out) {
        fs::path file = root() / "doorhost.toml";
        // The stream is a temporary and closes at the end of this statement, so the whole text is
        // in the file before the check opens it.
        std::ofstream(file) << config;
        std::vector<std::string> words = {"check", "--config", file.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of words, so they are taken after the last argument
        // is in; a later insertion could move the strings and leave the pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        std::ostringstream output, errors;
        int status = RunCheckCommand(static_cast<int>(argv.size()), argv.data(), environment,
                                     output, errors);
        out = output.str() + errors.str();
        return status;
    }

    CheckEnvironment environment;

  private:
    // It is built before the constructor's body runs, which already asks root() for its path.
    TempDir temp_;
};

// The arguments of a door that can be run: the image, then a list named by its DOS path. Drive C
// is the fixture's directory, so C:\LISTS\ALLFILES.TXT has to be found as lists/allfiles.txt in
// spite of the capitals.
std::vector<std::string> DoorArguments(const std::string& image) {
    return {image, "/A=C:\\LISTS\\ALLFILES.TXT"};
}

// The whole output is compared, so the order of the lines is part of what is checked. The
// configuration names sz and not rz, yet a line for rz is expected: its name has a default.
TEST(CheckCommand, SaysWhatAGoodConfigurationHolds) {
    CheckFixture fixture;
    std::string t = fixture.root().string();
    std::string out;
    EXPECT_EQ(fixture.run(GoodConfig, DoorArguments(DOORHOST_IMAGE), out), 0) << out;
    EXPECT_EQ(out, "ok: configuration: " + t +
                       "/doorhost.toml\n"
                       "ok: system directory: " +
                       t +
                       "/system\n"
                       "ok: drive C: " +
                       t +
                       "/\n"
                       "ok: area DOCS: " +
                       t +
                       "/areas/docs: 2 files, FILES.BBS with 2 descriptions\n"
                       "ok: list allfiles: " +
                       t +
                       "/lists/allfiles.txt, written 3 hours ago\n"
                       "ok: /A=C:\\LISTS\\ALLFILES.TXT: " +
                       t +
                       "/lists/allfiles.txt\n"
                       "ok: zmodem sz: " +
                       t +
                       "/bin/sz, sz (lrzsz) 0.12.21rc\n"
                       "ok: zmodem rz: " +
                       t +
                       "/bin/rz, rz (lrzsz) 0.12.21rc\n"
                       "ok: ledger: " +
                       t +
                       "/state/filereq.db, not there yet: the first session "
                       "makes it\n"
                       "ok: node log: " +
                       t +
                       "/state/doorhost.log, not there yet: the first "
                       "session makes it\n"
                       "ok: module: " DOORHOST_IMAGE
                       "\n"
                       "doorhost check: all usable\n");
}

// Each fault alone is one problem line, and every other line stays as it was.
TEST(CheckCommand, ListsEachProblem) {
    // A case changes the configuration by from and to, or the arguments, or both. With an empty
    // from the configuration stays good and the fault lies in the arguments alone.
    struct Case {
        const char* what;
        std::string from, to;  // in the good configuration
        std::string problem;   // T: the fixture's directory
        std::vector<std::string> arguments = DoorArguments(DOORHOST_IMAGE);
    };
    // Some cases carry a second condition that must stay silent. In "listed only" DOCS is
    // listed_only too, but has its FILES.BBS, so BARE alone is reported. In "ymodem's programs" sb
    // is found on the search path, while rb, given as an absolute path, is tested as a file where
    // it stands. The ledger and log cases put a regular file where a directory is needed, so the
    // parent cannot be made. The lower-case d: of a door path is reported as drive D:.
    const std::vector<Case> cases = {
        {"system directory", "system_dir = \"system\"", "system_dir = \"nowhere\"",
         "system directory: T/nowhere is not a directory"},
        {"drive", "C = \".\"", "C = \".\"\nD = \"nowhere\"",
         "drive D: T/nowhere is not a directory"},
        {"area", "dir = \"areas/docs\"", "dir = \"areas/none\"",
         "area DOCS: T/areas/none is not a directory"},
        {"descriptions", "dir = \"areas/docs\"",
         "dir = \"areas/docs\"\ndescriptions = \"INDEX.TXT\"",
         "area DOCS: T/areas/docs: its descriptions file INDEX.TXT is not there"},
        {"listed only", "dir = \"areas/docs\"",
         "dir = \"areas/docs\"\ndescriptions = \"FILES.BBS\"\nlisted_only = true\n[[areas]]\n"
         "name = \"BARE\"\ndir = \"lists\"\nlisted_only = true",
         "area BARE: T/lists: listed_only, and no FILES.BBS or DESCRIPT.ION: nothing is offered"},
        {"list", "allfiles = \"lists/allfiles.txt\"",
         "allfiles = \"lists/allfiles.txt\"\nnewfiles = \"lists/newfiles.txt\"",
         "list newfiles: T/lists/newfiles.txt is not there (doorhost lists writes it)"},
        {"door path",
         "",
         "",
         "/N=C:\\LISTS\\NONE.TXT: no such file",
         {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT", "/N=C:\\LISTS\\NONE.TXT"}},
        {"door path's drive",
         "",
         "",
         "/e=d:\\x.txt: drive D: is not mapped",
         {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT", "/e=d:\\x.txt"}},
        {"door path's form",
         "",
         "",
         "/N: expected /N=PATH",
         {DOORHOST_IMAGE, "/A=C:\\LISTS\\ALLFILES.TXT", "/N"}},
        {"program", "sz = \"sz\"", "sz = \"no-such-sz\"",
         "zmodem no-such-sz: no-such-sz is not on PATH"},
        {"ymodem's programs", "[zmodem]",
         "[transfer]\nprotocols = [\"zmodem\", \"ymodem\"]\n[ymodem]\n"
         "sb = \"sz\"\nrb = \"/nowhere/rb\"\n[zmodem]",
         "ymodem /nowhere/rb: /nowhere/rb is not an executable file"},
        {"ledger", "ledger = \"state/filereq.db\"", "ledger = \"areas/docs/a.txt/filereq.db\"",
         "ledger: T/areas/docs/a.txt/filereq.db cannot be made: T/areas/docs/a.txt is not a "
         "directory"},
        {"node log", "file = \"state/doorhost.log\"", "file = \"lists/allfiles.txt/doorhost.log\"",
         "node log: T/lists/allfiles.txt/doorhost.log cannot be made: T/lists/allfiles.txt is not "
         "a "
         "directory"},
        {"module", "", "",
         "module: " DOORHOST_FIXTURES "/not_an_image.so: not a module image (not a shared object)",
         DoorArguments(DOORHOST_FIXTURES "/not_an_image.so")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFixture fixture;
        std::string t = fixture.root().string();
        std::string config = GoodConfig;
        if (!c.from.empty()) {
            ASSERT_NE(config.find(c.from), std::string::npos);
            // Replaces the first occurrence, so a from must be long enough to meet the intended
            // line first.
            config.replace(config.find(c.from), c.from.size(), c.to);
        }
        // The good configuration has to pass in this same directory first; otherwise a problem
        // found afterwards could come from the fixture and not from the case's change.
        std::string good, out;
        ASSERT_EQ(fixture.run(GoodConfig, DoorArguments(DOORHOST_IMAGE), good), 0) << good;
        EXPECT_EQ(fixture.run(config, c.arguments, out), 2) << out;
        std::string problem = c.problem;
        // The search goes on behind the inserted path, so a "T/" within the directory's own name
        // is not expanded again. With /tmp/x, "T/nowhere" becomes "/tmp/x/nowhere" and the search
        // resumes at index 6. Any capital T right before a slash counts as the mark, which a new
        // case's text has to respect.
        for (std::size_t at = problem.find("T/"); at != std::string::npos;
             at = problem.find("T/", at + t.size()))
            problem.replace(at, 1, t);
        // The line breaks on both sides demand a whole line, so a longer message that merely
        // contains the expected words does not pass.
        EXPECT_NE(out.find("\nproblem: " + problem + "\n"), std::string::npos) << out;
        // The total shows that the fault did not bring further problems with it, such as a second
        // line for the same path.
        EXPECT_EQ(out.substr(out.rfind("doorhost check: ")), "doorhost check: 1 problem\n") << out;
    }
}

TEST(CheckCommand, ListsEveryProblemAndAnExistingLedger) {
    CheckFixture fixture;
    std::string t = fixture.root().string();
    std::string config = GoodConfig;
    // The 9 is the length of sz = "sz". Both programs get the same missing name, and two equal
    // lines are expected: problems are counted for each program, not merged by name.
    config.replace(config.find("sz = \"sz\""), 9, "sz = \"none\"\nrz = \"none\"");
    fs::create_directories(fixture.root() / "state");
    // The file exists but SQLite cannot read it. The expected text stops after the path and its
    // colon, so the wording of the reason is left open.
    std::ofstream(fixture.root() / "state/filereq.db") << "not a database, but long enough to be "
                                                          "read as one and refused as one\n";
    // Writing nothing still creates the file, which moves the log from "not there yet" to
    // "writable".
    std::ofstream(fixture.root() / "state/doorhost.log") << "";
    std::string out;
    // Without a module the check still runs, and the line saying so is an "ok". The three problems
    // are sz, rz and the ledger.
    EXPECT_EQ(fixture.run(config, {}, out), 2);
    EXPECT_NE(out.find("problem: zmodem none: none is not on PATH\n"
                       "problem: zmodem none: none is not on PATH\n"
                       "problem: ledger: " +
                       t + "/state/filereq.db: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok: node log: " + t +
                       "/state/doorhost.log, writable\n"
                       "ok: module: not named (give MODULE and its arguments to check them "
                       "too)\n"
                       "doorhost check: 3 problems\n"),
              std::string::npos)
        << out;

    // A ledger a session made is opened; one that is not there is not made by the check.
    fs::remove(fixture.root() / "state/filereq.db");
    EXPECT_EQ(fixture.run(GoodConfig, {}, out), 0) << out;
    EXPECT_FALSE(fs::exists(fixture.root() / "state/filereq.db"));
    // The returned connection is dropped at once, so the database is closed again and just its
    // file remains for the check to open.
    OpenLedgerDatabase(fixture.root() / "state/filereq.db", std::chrono::seconds(1));
    EXPECT_EQ(fixture.run(GoodConfig, {}, out), 0) << out;
    EXPECT_NE(out.find("\nok: ledger: " + t + "/state/filereq.db, opened\n"), std::string::npos)
        << out;
}

// The check reads the ledger and changes nothing: not its schema, not its journal mode, no
// file beside it, not while a session has it open either.
TEST(CheckCommand, TheLedgerIsLeftAsItWas) {
    CheckFixture fixture;
    std::string t = fixture.root().string();
    fs::path file = fixture.root() / "state/filereq.db";
    fs::create_directories(file.parent_path());
    // Takes a picture of the ledger's directory: names, permissions and contents. A new journal
    // file, a changed byte in the database header or a changed mode makes two pictures differ;
    // time stamps are not compared.
    auto state = [&] {
        std::map<std::string, std::pair<fs::perms, std::string>> files;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            files[entry.path().filename().string()] = {entry.status().permissions(),
                                                       ReadFile(entry.path())};
        return files;
    };
    {
        // Makes a ledger of schema version 1. The journal mode is kept in the database file, so a
        // check that switched it to write-ahead logging would change the bytes. The block closes
        // the connection before the first picture is taken.
        std::unique_ptr<Database> old = OpenLedgerDatabase(file, std::chrono::seconds(1), 1);
        old->execute("PRAGMA journal_mode = DELETE");
    }
    auto before = state();
    std::string out;
    EXPECT_EQ(fixture.run(GoodConfig, {}, out), 0) << out;
    // The older schema is reported and not brought up to date; the comparison that follows would
    // catch a check that did so.
    EXPECT_NE(out.find("\nok: ledger: " + t +
                       "/state/filereq.db, opened (schema version 1; the first session brings "
                       "it to " +
                       std::to_string(SqliteLedger::SchemaVersion) + ")\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(state(), before);

    // This session stays open to the end of the test, because SQLite removes the -wal file when
    // the last connection closes. The two writes give that file contents which the check must
    // leave alone.
    SqliteLedger session(file, {});
    ASSERT_TRUE(session.startSession("Jane Doe", 1));
    ASSERT_TRUE(session.requests({{"A.ZIP", "A.ZIP", "not found", RequestKind::NotFound}}));
    before = state();
    // Without this the last comparison could pass with no write-ahead log present, and would show
    // nothing about a ledger in use.
    EXPECT_TRUE(before.contains("filereq.db-wal"));
    EXPECT_EQ(fixture.run(GoodConfig, {}, out), 0) << out;
    EXPECT_EQ(state(), before);
}

// A syntax error leaves no settings to go on with, so no line about directories, programs or the
// ledger may follow it.
TEST(CheckCommand, AConfigurationThatIsNoTomlIsTheOnlyLine) {
    CheckFixture fixture;
    std::string t = fixture.root().string();
    std::string out;
    EXPECT_EQ(fixture.run(std::string(GoodConfig) + "[lists\n", {}, out), 2);
    EXPECT_TRUE(out.starts_with("problem: " + t + "/doorhost.toml:14: ")) << out;
    EXPECT_EQ(out.substr(out.find('\n') + 1), "doorhost check: 1 problem\n");
    // An option without its value fails in the command line, before the empty configuration
    // matters. The status is 2 here too, but the output has neither a problem line nor a total.
    EXPECT_EQ(fixture.run("", {"--system-dir"}, out), 2);
    EXPECT_EQ(out,
              "--system-dir: 1 required TEXT missing\n"
              "Run with --help for more information.\n");
}

// check, lists, a session and srif against the same broken configurations: each problem of
// the file is named in one run by each of them that reads it, and what the others refuse
// with in the configuration's words, check names in the same words.
TEST(CheckCommand, AgreesWithListsASessionAndSrif) {
    struct Case {
        const char* what;
        // In the good configuration: each `from` becomes its `to`; an empty `from` adds `to`.
        std::vector<std::pair<std::string, std::string>> changes;
        std::vector<std::string> problems;  // check's lines. T: the fixture's directory
        int lists;                          // doorhost lists' status
        std::size_t listsLines;             // of a refused configuration
        std::size_t session;                // the lines a session is refused with; 0: it starts
        int srif;  // doorhost srif's status: 2 a refused configuration, 1 it read the SRIF
        std::size_t srifLines;
        // Readable by the owner alone, so a case with a password would not fail for its mode
        // unless it asks to, as the one with 0644 does.
        int mode = 0600;
    };
    const std::string gone = "[[areas]]\nname = \"GONE\"\ndir = \"areas/gone\"\n";
    // The numbers show who minds which fault. An unknown area under mailers stops srif alone; a
    // missing magic file or transfer program stops none of the three, though check reports it. An
    // area that is gone refuses a session, while lists ends with 1, not 2, so its lines are not
    // counted. With two mistyped keys as well, the session names three faults and lists and srif
    // two. In the case of bad values the magic name refers to an area that is itself faulty, and
    // this must not add a fourth problem.
    const Case cases[] = {
        {"good", {}, {}, 0, 0, 0, 1, 0},
        {"a mailers' area that is none",
         {{"", "[mailers]\nareas = [\"DOCS\", \"NOPE\"]\n"}},
         {"T/doorhost.toml: key \"mailers.areas\": \"NOPE\" is not the name of one of the "
          "[[areas]]"},
         0,
         0,
         0,
         2,
         1},
        {"a magic name with no file",
         {{"", "[magic]\nGONE = \"lists/gone.txt\"\n"}},
         {"T/doorhost.toml: key \"magic.GONE\": T/lists/gone.txt is not there to send"},
         0,
         0,
         0,
         1,
         0},
        {"an area that is gone",
         {{"", gone}},
         {"area GONE: T/areas/gone is not a directory"},
         1,
         0,
         1,
         1,
         0},
        {"two mistyped keys and an area that is gone",
         {{"[log]\n", "[log]\nflie = \"x\"\n"}, {"allfiles", "newfile"}, {"", gone}},
         {"T/doorhost.toml:14: key \"lists.newfile\": unknown key",
          "T/doorhost.toml:4: key \"log.flie\": unknown key",
          "area GONE: T/areas/gone is not a directory"},
         2,
         2,
         3,
         2,
         2},
        {"bad values, a bad area and a magic name of it",
         {{"[lists]",
           "[limits]\nfiles = \"many\"\n[[areas]]\nname = \"BAD\"\ndir = \"areas/docs\"\n"
           "listed_only = 1\n[magic]\nNEWEST = { area = \"BAD\", newest = \"*\" }\n"
           "[zmodem.x]\n[lists]"}},
         {"T/doorhost.toml:17: key \"areas[1].listed_only\": expected true or false",
          "T/doorhost.toml:13: key \"limits.files\": expected a whole number",
          "T/doorhost.toml:20: key \"zmodem.x\": unknown key"},
         2,
         3,
         3,
         2,
         3},
        {"passwords others can read",
         {{"", "[[areas]]\nname = \"SAFE\"\ndir = \"areas/docs\"\npassword = \"word\"\n"}},
         {"T/doorhost.toml: holds passwords and is open to others (mode 0644); make it readable "
          "by its owner alone: chmod go-rwx T/doorhost.toml"},
         2,
         1,
         1,
         2,
         1,
         0644},
        {"a transfer program that is not there",
         {{"sz = \"sz\"", "sz = \"no-such-sz\""}},
         {"zmodem no-such-sz: no-such-sz is not on PATH"},
         0,
         0,
         0,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFixture fixture;
        std::string t = fixture.root().string();
        auto inDir = [&](std::string line) {
            for (std::size_t at = line.find("T/"); at != std::string::npos;
                 at = line.find("T/", at + t.size()))
                line.replace(at, 1, t);
            return line;
        };
        std::string config = GoodConfig;
        // The changes are made in turn, each on the result of the one before. Text added at the
        // end starts with a table header of its own, or its keys would fall into [lists].
        for (const auto& [from, to] : c.changes) {
            if (from.empty()) {
                config += to;
                continue;
            }
            ASSERT_NE(config.find(from), std::string::npos) << from;
            config.replace(config.find(from), from.size(), to);
        }
        fs::path file = fixture.root() / "doorhost.toml";
        std::ofstream(file) << config;
        // Set outright, since the mode of a newly written file depends on the umask of whoever
        // runs the tests.
        fs::permissions(file, static_cast<fs::perms>(c.mode));
        std::string fileArg = file.string();

        // Called directly and not through the fixture's run, which would write the file again and
        // mix the two outputs.
        std::ostringstream checkOut, checkErr;
        const char* checkArgv[] = {"check", "--config", fileArg.c_str()};
        int checked = RunCheckCommand(3, checkArgv, fixture.environment, checkOut, checkErr);
        std::vector<std::string> named;
        std::istringstream checkLines(checkOut.str());
        for (std::string line; std::getline(checkLines, line);)
            if (line.starts_with("problem: "))
                named.push_back(line.substr(9));
        std::vector<std::string> expected;
        for (const std::string& line : c.problems) expected.push_back(inDir(line));
        EXPECT_EQ(named, expected) << checkOut.str();
        EXPECT_EQ(checked, expected.empty() ? 0 : 2) << checkOut.str();
        std::string total = expected.empty()       ? "all usable"
                            : expected.size() == 1 ? "1 problem"
                                                   : std::to_string(expected.size()) + " problems";
        EXPECT_TRUE(checkOut.str().ends_with("doorhost check: " + total + "\n")) << checkOut.str();

        // The lines of `output`, each led by `prefix`; one in the configuration's words is
        // one of check's (which tells of a directory in words of its own).
        auto namedByCheck = [&](const std::string& output, const std::string& prefix) {
            std::size_t lines = 0;
            std::istringstream in(output);
            for (std::string line; std::getline(in, line); ++lines) {
                EXPECT_TRUE(line.starts_with(prefix)) << line;
                // A failed expectation does not stop the loop, so a line shorter than the prefix
                // can get here; substr throws when its start lies beyond the end, and the smaller
                // of the two lengths prevents that.
                line = line.substr(std::min(prefix.size(), line.size()));
                if (line.starts_with(fileArg) && !line.ends_with(" is not a directory")) {
                    EXPECT_NE(std::find(named.begin(), named.end(), line), named.end()) << line;
                }
            }
            return lines;
        };
        std::ostringstream listsOut, listsErr;
        const char* listsArgv[] = {"lists", "--config", fileArg.c_str()};
        EXPECT_EQ(RunListsCommand(3, listsArgv, listsOut, listsErr), c.lists) << listsErr.str();
        if (c.lists == 2) {
            EXPECT_EQ(namedByCheck(listsErr.str(), "doorhost lists: "), c.listsLines);
        }

        Settings settings;
        std::ostringstream sessionOut, sessionErr;
        const char* sessionArgv[] = {"doorhost", "--config", fileArg.c_str(), DOORHOST_IMAGE};
        // Here -1 means that the command line was accepted and a session may start, 2 that it was
        // refused. The lines are counted in both cases, so an accepted configuration must also
        // print nothing to the error output.
        EXPECT_EQ(ParseCommandLine(4, sessionArgv, "", settings, sessionOut, sessionErr),
                  c.session == 0 ? -1 : 2)
            << sessionErr.str();
        EXPECT_EQ(namedByCheck(sessionErr.str(), "doorhost: "), c.session) << sessionErr.str();

        std::ostringstream srifOut, srifErr;
        // The fixture does not make this file, so srif ends with 1 even when it accepts the
        // configuration. That keeps "refused" and "accepted" apart without a real request.
        std::string srifFile = (fixture.root() / "none.srf").string();
        const char* srifArgv[] = {"srif", "--config", fileArg.c_str(), srifFile.c_str()};
        EXPECT_EQ(SrifCommand(4, srifArgv, srifOut, srifErr), c.srif) << srifErr.str();
        if (c.srif == 2) {
            EXPECT_EQ(namedByCheck(srifErr.str(), "doorhost srif: "), c.srifLines);
        }
    }
}

// An area's files are counted as a session's lookup and the lists take them: a link out of
// the area is none of them.
TEST(CheckCommand, CountsAnAreasFilesAsTheListsDo) {
    CheckFixture fixture;
    std::ofstream(fixture.root() / "outside.txt") << "o";
    // A link's relative target counts from the link's own directory, so two steps up from
    // areas/docs reach outside.txt in the root, outside the area. The other link stays inside and
    // is counted: a.txt, b.txt and in.txt make 3, and FILES.BBS itself is not among them.
    fs::create_symlink("../../outside.txt", fixture.root() / "areas/docs/out.txt");
    fs::create_symlink("a.txt", fixture.root() / "areas/docs/in.txt");
    std::string out;
    // This call also writes the doorhost.toml that the lists command reads below, so it has to
    // come first.
    fixture.run(GoodConfig, {}, out);
    EXPECT_NE(out.find("/areas/docs: 3 files, FILES.BBS with 2 descriptions\n"), std::string::npos)
        << out;
    std::ostringstream listsOut, listsErr;
    std::string fileArg = (fixture.root() / "doorhost.toml").string();
    const char* argv[] = {"lists", "--config", fileArg.c_str()};
    ASSERT_EQ(RunListsCommand(3, argv, listsOut, listsErr), 0) << listsErr.str();
    // The lists command has written over the fixture's one-line list by now, so these are the
    // names it took from the area.
    std::string list = ReadFile(fixture.root() / "lists/allfiles.txt");
    EXPECT_NE(list.find("\nin.txt "), std::string::npos) << list;
    EXPECT_EQ(list.find("out.txt"), std::string::npos) << list;
}

// A description cut to its longest is one warning, in check and in lists alike; all the same
// the area is usable and the lists are written.
TEST(CheckCommand, ACutDescriptionIsOneWarningInCheckAndLists) {
    CheckFixture fixture;
    // Both descriptions are too long, the second by a single character. One warning covers them:
    // it names the line of the first and counts the other as "1 more".
    std::ofstream(fixture.root() / "areas/docs/FILES.BBS")
        << "A.TXT  " << std::string(5000, 'a') << "\r\nB.TXT  " << std::string(4001, 'b') << "\r\n";
    std::string out;
    EXPECT_EQ(fixture.run(GoodConfig, {}, out), 0) << out;
    std::string warning = "area DOCS: " + (fixture.root() / "areas/docs").string() +
                          ": FILES.BBS:1: a description of more than 4000 characters is cut "
                          "there, and 1 more after it\n";
    // The warning follows the area's "ok" line and does not count as a problem, so the status
    // stays 0 and the total still says all usable.
    EXPECT_NE(out.find("/areas/docs: 2 files, FILES.BBS with 2 descriptions\nwarning: " + warning),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("doorhost check: all usable\n")) << out;
    std::ostringstream listsOut, listsErr;
    std::string fileArg = (fixture.root() / "doorhost.toml").string();
    const char* argv[] = {"lists", "--config", fileArg.c_str()};
    EXPECT_EQ(RunListsCommand(3, argv, listsOut, listsErr), 0);
    EXPECT_EQ(listsErr.str(),
              "doorhost lists: warning: area DOCS: FILES.BBS:1: a description of more than 4000 "
              "characters is cut there, and 1 more after it\n");
    // The last line tells where the cut fell: uncut, 5000 characters would be 116 lines of 43 and
    // a last one of 12. The name b.txt right after it shows that nothing of the rest was carried
    // over.
    std::string list = ReadFile(fixture.root() / "lists/allfiles.txt");
    // 4000 = 93 * 43 + 1: the last line of a.txt's holds one "a".
    EXPECT_NE(list.find("\r\n" + std::string(36, ' ') + "a\r\nb.txt "), std::string::npos);
}

}  // namespace
}  // namespace doorhost::testing
