#include "host/config/transfer_kind.h"

#include <array>

#include "host/config/settings.h"
#include "host/transfers/local_transfer.h"
#include "host/transfers/program_transfer.h"

namespace doorhost {
namespace {

// The local transfer serves the sysop at this machine: only his console's uploads are taken.
std::unique_ptr<Transfer> MakeLocal(const Settings& settings, Connection&, ConnectionKind kind) {
    return std::make_unique<LocalTransfer>(
        settings.downloadDir, kind && kind->terminal ? LocalTransfer::Uploads::FromConsole
                                                     : LocalTransfer::Uploads::Refused);
}

std::unique_ptr<Transfer> MakeLrzsz(const Settings& settings, Connection& connection,
                                    ConnectionKind) {
    std::optional<ProgramTransfer::Clock::time_point> deadline;
    if (settings.timeLimit.count() > 0)
        deadline = ProgramTransfer::Clock::now() + settings.timeLimit;
    std::vector<ProgramTransfer::Offer> offers;
    for (const std::string& name : settings.protocols)
        offers.push_back({FindProtocol(name), settings.programs.at(name)});
    ProgramTransfer::Line line{EscapesControls(settings),
                               CarriesBinary(settings) ? std::string() : NoBinaryLine(settings),
                               settings.resume};
    return std::make_unique<ProgramTransfer>(connection, std::move(offers), deadline, ExecStarter(),
                                             std::move(line));
}

constexpr std::array<TransferRow, 2> Rows = {{
    {.name = "local",
     .help = "copies into the download directory",
     .copies = true,
     .make = MakeLocal},
    {.name = "zmodem", .help = "lrzsz on the caller's connection", .make = MakeLrzsz},
}};

}  // namespace

const TransferKind TransferKind::Local{&Rows[0]};
const TransferKind TransferKind::Lrzsz{&Rows[1]};

std::span<const TransferRow> TransferRows() {
    return Rows;
}

TransferKind FindTransferKind(std::string_view name) {
    return TransferKind(FindRow(TransferRows(), name));
}

}  // namespace doorhost
