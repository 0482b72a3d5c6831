// The host's menu functions that the door starts through service 131: 32 downloads ("/F=path";
// "/F=@list" sends the files a request list names), 33 uploads ("/D /F=name /L=log": one file,
// stored under that name in the system directory, and the log line that says where).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ledger/ledger.h"
#include "host/node/exit_removals.h"
#include "host/request/dos_path.h"
#include "host/request/file_area.h"
#include "host/request/file_areas.h"
#include "host/request/request_batch.h"
#include "host/transfers/transfer.h"

namespace doorhost {

// "/D /F=C:\LISTS\ALL.TXT /L=x": each word that starts with a slash is a letter, optionally
// with "=" and a value that runs up to the next " /" (so a value may hold blanks).
struct MenuParameters {
    std::map<char, std::string> values;  // upper-case letter to value; "" for a bare /D
    bool has(char letter) const { return values.count(letter) != 0; }
    std::string value(char letter) const;
};
MenuParameters ParseMenuParameters(std::string_view text);

// What the menu functions work with besides the caller.
struct MenuContext {
    const DosPathResolver& paths;
    const FileAreas& areas;
    const Limits& limits;
    std::filesystem::path systemDir;  // absolute; uploads are stored here
    Transfer& transfer;
    int screenRows = 25;  // the results of a request are shown a screen at a time
    // Bits per second of the caller's line: with his time left it bounds a batch. 0: unknown.
    std::uint32_t lineSpeed = 0;
    int screenColumns = 80;  // a result longer than this takes more than one row
    // The node whose working files in the system directory (the upload, its log, the request
    // list) go when the session ends, whichever way; 0: none.
    int node = 0;
    // How a refusal for a password waits before the results show it, the same for a missing
    // and a wrong one, so a caller cannot try many a second. Null: a sleep.
    std::function<void(std::chrono::milliseconds)> wait = nullptr;
    // Where downloads and requests are counted; null: nowhere, and with daily limits set no
    // download goes.
    Ledger* ledger = nullptr;
    // The BBS's DSZLOG file, a line for each file of a batch; empty: none.
    std::filesystem::path dszLog{};
    // Where callers reach doorhost web: a batch is offered there too, as a link the ledger
    // keeps. Empty: no links.
    std::string webUrl{};
    LinkTerms linkTerms{};
    // False where the BBS translates the door's output: no transfer can run, and a batch goes
    // by its link alone.
    bool lineCarriesBinary = true;
    // What a batch leaves unsent is kept in the ledger for the caller's next call, and D with
    // no new upload sends it.
    bool keepUnsent = true;
};

class MenuFunctions {
  public:
    // `afterwards` runs once a function has shown its result, so the caller can read it
    // before the door draws its screen again.
    MenuFunctions(MenuContext context, CallerChannel& channel, std::function<void()> afterwards);
    ~MenuFunctions();
    MenuFunctions(const MenuFunctions&) = delete;
    MenuFunctions& operator=(const MenuFunctions&) = delete;

    void run(std::int16_t function, std::string_view parameters);
    // Before the door's first screen: one line when the caller's last batch left files unsent.
    std::optional<std::string> unsentNotice();
    // The caller chose D at the door's menu: with no request list uploaded since the last D,
    // the rest of his last batch goes, each file looked up and checked again.
    void downloadKey();
    void setScreenSize(int rows, int columns) {
        context_.screenRows = rows;
        context_.screenColumns = columns;
    }

  private:
    void download(const MenuParameters& parameters);
    void downloadList(const std::string& list);
    // The batch a request list asks for; `rest`: the rest of the last batch, asked again.
    void downloadText(const std::string& text, bool rest = false);
    void upload(const MenuParameters& parameters);
    // What the caller's time left carries at his line speed; nullopt: either is unknown.
    std::optional<TimeBudget> timeBudget() const;
    void showPaged(const std::vector<std::string>& lines);
    // The line that offers the batch on the web, or nothing.
    std::string offerLink(const BatchPlan& plan);
    void refuse(const std::string& toCaller, const std::string& toLog);
    // What a decision reserved in the ledger: the ids of the files it lets go, in order
    // (nullopt: nothing counts them, as no daily limit needs it), and what the caller took
    // before it.
    struct Reserved {
        std::optional<std::vector<std::int64_t>> ids;
        DailyUse today;
    };
    // The files that may go, decided against what the caller took today, and the wrong
    // passwords the decision met.
    struct Decided {
        std::vector<OutgoingFile> files;
        std::uint64_t wrongPasswords = 0;
    };
    using Decision = std::function<Decided(DailyUse today)>;
    // Decides and reserves what the decision lets go as one step of the ledger, so that
    // nodes deciding at once never pass his daily limits together. Nullopt: daily limits are
    // set and the ledger cannot count (the caller was told).
    std::optional<Reserved> reserve(const Decision& decide);
    void release(Reserved& reserved);
    // Releases the reservations of the files `offered` that `kept` (the same files, in
    // order, some left out) no longer holds.
    void keepOnly(Reserved& reserved, const std::vector<OutgoingFile>& offered,
                  const std::vector<OutgoingFile>& kept);
    void closed(const std::string& why);
    // Sends the reserved files, counted in the ledger, and tells the BBS; nullopt when the
    // daily limits are set and the ledger cannot count them (nothing was sent, the caller
    // was told). `batch`: what of it does not reach the caller is kept for his next call.
    std::optional<SendSummary> sendCounted(const std::vector<OutgoingFile>& files,
                                           const Reserved& reserved, bool batch = false);

    MenuContext context_;
    CallerChannel& channel_;
    std::function<void()> afterwards_;
    std::vector<std::filesystem::path> sessionFiles_;
    std::vector<std::unique_ptr<RemovalOnExit>> removals_;
    bool listUploaded_ = false;  // a request list came since the last D
};

}  // namespace doorhost
