/*
 * Ties the first word of the command line to the function that runs it. One constant table holds
 * the rows, and the lookup, the help text and the span given to callers all read it, so a new row
 * reaches each of them. The door's own row has an empty name, which keeps it out of the help, and
 * stands first, which the lookup's fallback relies on.
 */
#include "host/commands/subcommands.h"

#include <algorithm>
#include <array>

#include "host/commands/check_command.h"
#include "host/commands/door_command.h"
#include "host/commands/index_command.h"
#include "host/commands/lists_command.h"
#include "host/commands/report_command.h"
#include "host/commands/srif_command.h"
#include "host/commands/web_launcher.h"

namespace doorhost {
namespace {

// The door's --help names them in this order.
constexpr std::array Table{
    Subcommand{"", "", RunDoorCommand},
    Subcommand{"lists",
               "doorhost lists --config FILE writes the file lists of its [lists] (see doorhost "
               "lists --help).",
               RunListsCommand},
    Subcommand{"index", "The index of the areas' names, brought up to date: doorhost index --help",
               RunIndexCommand},
    Subcommand{"srif", "A mailer's file request (SRIF): doorhost srif --help", SrifCommand},
    Subcommand{"report", "The sysop's report of the download ledger: doorhost report --help",
               RunReportCommand},
    Subcommand{"check", "What a session would find of a configuration: doorhost check --help",
               RunCheckCommand},
    Subcommand{"web", "Batch links and the report on the web: doorhost web --help", ExecWebCommand},
};

}  // namespace

std::span<const Subcommand> Subcommands() {
    return Table;
}

const Subcommand& SubcommandOf(int argc, const char* const* argv) {
    if (argc > 1) {
        auto named = std::ranges::find(Table, std::string_view(argv[1]), &Subcommand::name);
        // An empty argv[1] equals the door row's empty name. It is treated like a word no row has,
        // such as an option or a module, and both end at the first row.
        if (named != Table.end() && !named->name.empty())
            return *named;
    }
    return Table.front();
}

std::string SubcommandsHelp() {
    std::string help;
    for (const Subcommand& subcommand : Table) {
        if (!subcommand.name.empty())
            help.append(subcommand.synopsis).append("\n");
    }
    return help;
}

}  // namespace doorhost
