// The kinds of transfer, one row each: the name --transfer and `transfer` take, what --help
// says of it, and how the run makes it for the caller's connection.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "host/config/connection_kind.h"
#include "host/config/kind.h"

namespace doorhost {

class Transfer;

struct TransferRow {
    std::string_view name;
    std::string_view help;
    // Copies into the download directory, with no program of the caller's line.
    bool copies = false;
    // `connection` is of kind `kind` and outlives the transfer.
    std::unique_ptr<Transfer> (*make)(const Settings& settings, Connection& connection,
                                      ConnectionKind kind);
};

// None: local on the sysop's console, the lrzsz programs for a caller elsewhere.
class TransferKind : public KindOf<TransferRow> {
  public:
    using KindOf::KindOf;
    // Lrzsz runs the programs of `[transfer] protocols`; it is named "zmodem", after the one it
    // offered alone at first.
    static const TransferKind Local, Lrzsz;
};

std::span<const TransferRow> TransferRows();
TransferKind FindTransferKind(std::string_view name);

}  // namespace doorhost
