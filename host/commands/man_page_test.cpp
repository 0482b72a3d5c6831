// The manual page is written by hand; these keep it naming what --help and the README's key
// table name, so that an option or key added to either is not forgotten there.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host/commands/subcommands.h"
#include "host/node/exit_status.h"

namespace doorhost::testing {
namespace {

// Compares doc/doorhost.1 with the help the built program prints, the subcommand table, the README
// and the exit status text. Source files are read from the source tree, and the help comes from
// running the binary. Words are then taken out of both sides and each one found in the help, table
// or README must stand in the page; the reverse is not checked. A file that can't be opened reads
// as an empty string.
std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(DOORHOST_SOURCE_DIR) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard error is joined to the output, and a pipe that can't be opened gives an empty string,
// which the caller's check for the usage line rejects. An empty subcommand asks for the help of
// doorhost itself.
std::string HelpOf(const std::string& subcommand) {
    std::string command = std::string(DOORHOST_BINARY) + " " + subcommand + " --help 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe != nullptr)
        ::pclose(pipe);
    return out;
}

// The words of the lines that begin with `prefix` in the section `section` of the page.
std::set<std::string> WordsOfLines(const std::string& page, const std::string& section,
                                   const std::string& prefix) {
    std::set<std::string> words;
    std::istringstream lines(page);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // Any .Sh line decides anew whether we are inside, so the section ends at the next
        // heading.
        if (line.starts_with(".Sh "))
            inside = line == ".Sh " + section;
        if (!inside || !line.starts_with(prefix))
            continue;
        std::istringstream split(line);
        for (std::string word; split >> word;) words.insert(word);
    }
    return words;
}

TEST(ManPage, NamesEveryOptionOfTheHelp) {
    std::string page = ReadSource("doc/doorhost.1");
    ASSERT_FALSE(page.empty());
    const std::regex option("--([a-z][a-z-]*)");
    for (const Subcommand& subcommand : Subcommands()) {
        SCOPED_TRACE(subcommand.name);
        std::string help = HelpOf(std::string(subcommand.name));
        ASSERT_NE(help.find("Usage: doorhost"), std::string::npos) << help;
        // The help's lines up to its footer, which names other subcommands' options.
        help = help.substr(0, help.find("\n\n\n"));
        for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
            // In mdoc, Fl prints one dash itself, so --charset is written as "Fl -charset". The
            // space or line end after the name keeps --log from being satisfied by "Fl -log-file".
            std::regex inPage("Fl -" + (*it)[1].str() + "( |$)", std::regex::multiline);
            EXPECT_TRUE(std::regex_search(page, inPage)) << "--" << (*it)[1] << " is not in it";
        }
    }
}

TEST(ManPage, NamesEverySubcommandInTheSynopsis) {
    std::set<std::string> named = WordsOfLines(ReadSource("doc/doorhost.1"), "SYNOPSIS", ".Cm ");
    for (const Subcommand& subcommand : Subcommands()) {
        // The entry with an empty name is doorhost without a subcommand, which has no word to look
        // for.
        if (!subcommand.name.empty()) {
            EXPECT_TRUE(named.contains(std::string(subcommand.name))) << subcommand.name;
        }
    }
}

TEST(ManPage, NamesEveryConfigurationKeyOfTheReadme) {
    std::string readme = ReadSource("README.md");
    std::size_t from = readme.find("### Configuration keys");
    // The search starts one past the heading found, so it ends at the next one; if none follows,
    // the rest of the file is taken.
    std::size_t to = readme.find("\n### ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::set<std::string> keys =
        WordsOfLines(ReadSource("doc/doorhost.1"), "CONFIGURATION", ".It Ic ");
    // Brackets are part of the captured word: `[limits]` and `[[areas]]` must stand in the page
    // with theirs.
    const std::regex word("`(\\[{0,2}[a-z_]+\\]{0,2})`");
    std::istringstream table(readme.substr(from, to - from));
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (!line.starts_with("| `"))
            continue;
        ++rows;
        // Keeps the first column: searching from position 2 skips the row's opening bar, so "|
        // `ledger` | path |" gives "| `ledger`". Names quoted in later columns are not taken for
        // keys.
        std::string cell = line.substr(0, line.find(" |", 2));
        for (std::sregex_iterator it(cell.begin(), cell.end(), word), end; it != end; ++it)
            EXPECT_TRUE(keys.contains((*it)[1].str())) << (*it)[1] << " is not in it";
    }
    // Without this the test would pass with nothing compared, should the table's form change and
    // no row be recognised.
    EXPECT_GT(rows, 20);
}

TEST(ManPage, NamesEveryExitStatus) {
    std::set<std::string> statuses =
        WordsOfLines(ReadSource("doc/doorhost.1"), "EXIT STATUS", ".It ");
    std::istringstream help(ExitStatusHelp);
    std::string line;
    std::getline(help, line);  // "Exit status:"
    // Takes the first word of a line as the status and lets getline drop its description.
    for (std::string status; help >> status && std::getline(help, line);)
        EXPECT_TRUE(statuses.contains(status)) << status << " is not in it";
}

}  // namespace
}  // namespace doorhost::testing
