// Transfers by a program of the lrzsz family on the caller's connection, one protocol of
// Protocols() per run: the one offered, or with more than one, the one the caller chooses
// before each batch and upload (the first offered by default).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/connections/connection.h"
#include "host/transfers/program_run.h"
#include "host/transfers/transfer.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {

// What the caller's line carries, for the programs.
struct ProgramLine {
    // Control characters are escaped both ways (the protocol's escapeOption).
    bool escapeControls = false;
    // Not empty: the line cannot carry a transfer, and none runs; this tells why, and what the
    // sysop must change, to the caller and the node log.
    std::string refusal;
    // A file the caller's program holds part of is resumed from there (the protocol's
    // resumeOption). Off, a file of that name he holds is his program's to keep or replace.
    bool resume = true;
};

class ProgramTransfer final : public Transfer {
  public:
    using Clock = std::chrono::steady_clock;
    using Programs = ProtocolPrograms;
    struct Offer {
        const Protocol* protocol;
        Programs programs;
    };
    using Line = ProgramLine;
    // The programs run on `connection`'s transfer link; it outlives the transfer. A program is
    // stopped when `deadline` passes (the caller's time limit, on the host clock) or the caller
    // hangs up. `offers` holds one protocol at least, each once. `starter` outlives the
    // transfer.
    ProgramTransfer(Connection& connection, std::vector<Offer> offers,
                    std::optional<Clock::time_point> deadline = std::nullopt,
                    const ProgramStarter& starter = ExecStarter(), Line line = {});
    std::string_view name() const override { return offers_.front().protocol->name; }
    SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel& channel) override;
    ReceiveResult receive(const std::filesystem::path& intoDir, std::uint64_t maxBytes,
                          CallerChannel& channel) override;

  private:
    const Offer& choose(CallerChannel& channel) const;
    static std::string SendProgram(const Offer& offer);
    static std::string ReceiveProgram(const Offer& offer);
    std::string_view EscapeOption(const Offer& offer) const;

    Connection& connection_;
    std::vector<Offer> offers_;
    std::optional<Clock::time_point> deadline_;
    const ProgramStarter& starter_;
    Line line_;
};

}  // namespace doorhost
