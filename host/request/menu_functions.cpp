#include "host/request/menu_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "host/base/clock.h"
#include "host/base/counts.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/write_all.h"
#include "host/ledger/dszlog.h"
#include "host/node/private_directory.h"
#include "host/request/area_passwords.h"
#include "host/request/counted_decision.h"
#include "host/request/file_descriptions.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/screen/more_prompt.h"
#include "host/transfers/transfer_protocol.h"

namespace doorhost {
namespace fs = std::filesystem;

std::string MenuParameters::value(char letter) const {
    auto found = values.find(letter);
    return found == values.end() ? std::string() : found->second;
}

MenuParameters ParseMenuParameters(std::string_view text) {
    MenuParameters parsed;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i + 1 >= text.size() || text[i] != '/') {
            // A word without its slash: skip it.
            while (i < text.size() && text[i] != ' ') ++i;
            continue;
        }
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
        i += 2;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            std::size_t end = text.find(" /", i);
            if (end == std::string_view::npos)
                end = text.size();
            value = std::string(text.substr(i, end - i));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            i = end;
        } else {
            while (i < text.size() && text[i] != ' ') ++i;
        }
        parsed.values[letter] = value;
    }
    return parsed;
}

namespace {

constexpr std::size_t ShownNameWidth = 60;

std::optional<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t max,
                                         std::string& why) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        why = "not a regular file";
        return std::nullopt;
    }
    if (fs::file_size(path, ec) > max) {
        why = "larger than " + SizeText(max);
        return std::nullopt;
    }
    try {
        return ReadRegularFile(path);
    } catch (const UnreadableFile& e) {
        why = e.what();
        return std::nullopt;
    }
}

// A request line in the log, the door's refused lines too.
std::string Logged(const std::string& line) {
    return "request line \"" + CutLine(WithoutPasswords(line)) + "\"";
}

// The lines of an upload that the door's filter refuses ("Not allowed" on the caller's
// screen), with why, read as the door reads them: CR and NUL dropped, ^Z ends the text, a
// line cut at the door's longest line refused whole, "[" lines kept, and a name refused with
// a drive or a directory in it or over 255 characters.
std::vector<std::pair<std::string, std::string_view>> RefusedByTheDoor(std::string_view text) {
    constexpr std::size_t DoorLongestLine = 32752;  // with its line feed
    constexpr std::size_t LongestName = 255;
    constexpr std::string_view TooLongAName = "longer than 255 characters";
    std::vector<std::pair<std::string, std::string_view>> refused;
    std::size_t end = text.find('\x1A');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        bool ended = lf != std::string_view::npos;
        std::string_view read = text.substr(0, lf);
        std::string line;
        if (read.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos) {
            line = read;
        } else {
            for (char c : read)
                if (c != '\r' && c != '\0')
                    line += c;
        }
        text.remove_prefix(ended ? lf + 1 : text.size());
        if (line.empty() && !ended)
            continue;
        if (line.size() + (ended ? 1 : 0) > DoorLongestLine)
            refused.emplace_back(line, "longer than the door reads");
        else if (line.empty() || line[0] == '[')
            continue;
        else if (line.find_first_of("\\:/") != std::string::npos)
            refused.emplace_back(line, "a drive or a directory");
        else if (line.size() > LongestName)
            refused.emplace_back(line, TooLongAName);
    }
    return refused;
}

// "Left for you today: 3 files, 1,000 bytes.": what the daily limits still let through.
std::string LeftToday(const Limits& limits, DailyUse today) {
    std::string left;
    if (limits.dailyFiles != 0)
        left = FileCount(limits.dailyFiles - std::min(today.files, limits.dailyFiles));
    if (limits.dailyBytes != 0)
        left += (left.empty() ? "" : ", ") +
                ByteCount(limits.dailyBytes - std::min(today.bytes, limits.dailyBytes));
    return "Left for you today: " + left + ".\n";
}

}  // namespace

MenuFunctions::MenuFunctions(MenuContext context, CallerChannel& channel,
                             std::function<void()> afterwards)
    : context_(std::move(context)),
      channel_(channel),
      afterwards_(afterwards ? std::move(afterwards) : std::function<void()>([] {})) {
    // "/bbs/system/" and "/bbs/system" name one directory.
    context_.systemDir = context_.systemDir.lexically_normal();
    if (context_.systemDir.filename().empty())
        context_.systemDir = context_.systemDir.parent_path();
    // The door's working files of this node: the upload and its log, which the door reads
    // once, and the request list, which lives from an upload to its download. Nothing of
    // them is wanted once the session is over, and a list left behind would be nobody's.
    if (context_.node > 0) {
        for (const char* format : {"FileReq.%03d", "FileLog.%03d", "reqlist.%03d"}) {
            char name[32];
            std::snprintf(name, sizeof name, format, context_.node);
            sessionFiles_.push_back(context_.systemDir / name);
            removals_.push_back(std::make_unique<RemovalOnExit>(sessionFiles_.back()));
        }
    }
}

MenuFunctions::~MenuFunctions() {
    for (const fs::path& file : sessionFiles_) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

void MenuFunctions::run(std::int16_t function, std::string_view parameters) {
    channel_.note("menu function " + std::to_string(function) + " \"" + std::string(parameters) +
                  "\"");
    MenuParameters parsed = ParseMenuParameters(parameters);
    if (function == 32) {
        download(parsed);
    } else if (function == 33) {
        upload(parsed);
    } else {
        refuse("\nThis function is not available on this system.\n",
               "menu function " + std::to_string(function) + " refused: not provided");
    }
}

void MenuFunctions::download(const MenuParameters& parameters) {
    std::string file = parameters.value('F');
    if (file.empty()) {
        refuse("\nThere is no file to download.\n", "download refused: no /F= parameter");
        return;
    }
    if (file[0] == '@') {
        downloadList(file.substr(1));
        return;
    }
    std::string why;
    std::optional<fs::path> path = context_.paths.resolve(file, why);
    std::optional<OutgoingFile> outgoing;
    if (path)
        outgoing = IdentifyOutgoing(*path, path->filename().string(), why);
    if (!outgoing) {
        std::size_t cut = file.find_last_of("\\/:");
        std::string shown = cut == std::string::npos ? file : file.substr(cut + 1);
        refuse("\nSorry, " + shown + " is not available.\n",
               "download of " + file + " refused: " + why);
        return;
    }
    const Limits& limits = context_.limits;
    std::string toCaller, toLog;
    std::optional<Reserved> reserved = reserve([&](DailyUse today) {
        toCaller.clear();
        toLog.clear();
        if (limits.dailyFiles != 0 && today.files + 1 > limits.dailyFiles) {
            toCaller = FileCount(limits.dailyFiles) + " today";
            toLog = FileCount(limits.dailyFiles) + " (" + std::to_string(today.files) + " today)";
        } else if (limits.dailyBytes != 0 && today.bytes + outgoing->size > limits.dailyBytes) {
            toCaller = ByteCount(limits.dailyBytes) + " today";
            toLog = std::to_string(limits.dailyBytes) + " bytes (" + std::to_string(today.bytes) +
                    " today)";
        }
        return Decided{toLog.empty() ? std::vector<OutgoingFile>{*outgoing}
                                     : std::vector<OutgoingFile>{}};
    });
    if (!reserved)
        return;
    if (!toLog.empty()) {
        refuse("\nSorry, " + outgoing->name + " is over your daily limit (" + toCaller + ").\n",
               "download of " + file + " refused: over the daily limit of " + toLog);
        return;
    }
    if (!sendCounted({*outgoing}, *reserved))
        return;
    afterwards_();
}

void MenuFunctions::downloadList(const std::string& list) {
    std::string why;
    std::optional<fs::path> path = context_.paths.resolve(list, why);
    std::optional<std::string> text;
    if (path)
        // The door writes the list from an upload, each line end at most CR LF for LF.
        text = ReadSmallFile(*path, 2 * context_.limits.uploadBytes, why);
    if (!text) {
        refuse("\nYour request list cannot be read.\n",
               "download of the list " + list + " refused: " + why);
        return;
    }
    listUploaded_ = false;
    downloadText(*text);
}

std::optional<std::string> MenuFunctions::unsentNotice() {
    if (context_.ledger == nullptr || !context_.keepUnsent)
        return std::nullopt;
    std::optional<std::vector<LedgerFile>> unsent = context_.ledger->unsent();
    if (!unsent || unsent->empty())
        return std::nullopt;
    channel_.note(UnsentLogLine(*unsent));
    return UnsentNotice(*unsent);
}

void MenuFunctions::downloadKey() {
    if (listUploaded_ || context_.ledger == nullptr || !context_.keepUnsent)
        return;
    std::optional<std::vector<LedgerFile>> unsent = context_.ledger->unsent();
    if (!unsent || unsent->empty())
        return;
    // Asked for again by name, area by area: what is no longer there, no longer allowed or
    // over his limits now is said so, as for any request.
    std::string text;
    for (const LedgerFile& file : *unsent)
        if (!file.area.empty())
            text += "[" + file.area + "]\r\n" + file.name + "\r\n";
    channel_.note("D with no request list: the rest of the last batch, " +
                  FileCount(unsent->size()));
    channel_.show("\nThe rest of your last batch:\n");
    downloadText(text, true);
}

void MenuFunctions::downloadText(const std::string& text, bool rest) {
    BatchPlan plan;
    std::optional<Reserved> reserved = reserve([&](DailyUse today) {
        plan = PlanBatch(text, context_.areas, context_.limits, timeBudget(), today);
        return Decided{plan.files, plan.wrongPasswords};
    });
    if (!reserved)
        return;
    const DailyUse& today = reserved->today;
    if (plan.barredToday)
        channel_.note("protected files refused: " +
                      Counted(today.wrongPasswords, "wrong password", "wrong passwords") +
                      " today (the limit is " +
                      std::to_string(context_.limits.wrongPasswordsPerDay) + ")");
    if (plan.passwordRefusals > 0) {
        constexpr std::chrono::milliseconds PasswordWait{2000};
        if (context_.wait)
            context_.wait(PasswordWait);
        else
            Sleep(PasswordWait);
    }
    std::vector<LedgerRequest> asked;
    for (const RequestOutcome& line : plan.lines) {
        channel_.note(LoggedLine(line));
        asked.push_back(LedgerRow(line));
    }
    if (context_.ledger != nullptr)
        context_.ledger->requests(asked);
    std::vector<std::string> shown = {"", "Your request:"};
    std::size_t columns =
        context_.screenColumns > 0 ? static_cast<std::size_t>(context_.screenColumns) : 80;
    std::vector<std::string> rows = ResultRows(plan.lines, columns);
    shown.insert(shown.end(), rows.begin(), rows.end());
    showPaged(shown);
    if (context_.limits.daily())
        channel_.show("\n" + LeftToday(context_.limits, today));
    if (plan.files.empty()) {
        // Nothing of the rest can go any more (gone, refused, over his limits): it is not
        // offered again.
        if (rest && context_.ledger != nullptr)
            context_.ledger->keepUnsent({});
        channel_.show("\n" + TotalsLine(0, 0) + "\n");
        channel_.note("batch download: nothing to send; request lines: " + KindCounts(plan.lines));
        afterwards_();
        return;
    }
    std::string link = offerLink(plan);
    if (!context_.lineCarriesBinary && !link.empty()) {
        // The transfer would only be refused: the link is the way the batch goes, and it
        // counts the files from now on.
        release(*reserved);
        channel_.show("\n" + TotalsLine(plan.files.size(), plan.bytes) + "\n" + link +
                      "This line cannot carry a batch: fetch it at the link.\n");
        channel_.note("batch download: offered by its link alone: the line cannot carry binary");
        afterwards_();
        return;
    }
    channel_.show("\n" + TotalsLine(plan.files.size(), plan.bytes) + "\n" + link + "Send " +
                  FileCount(plan.files.size()) + " (" + ByteCount(plan.bytes) + ")? [Y/n] ");
    char answer = channel_.askKey("YN\r\x1b");
    if (answer == 'N' || answer == '\x1b') {
        release(*reserved);
        channel_.show("No\nNothing was sent.\n");
        channel_.note("batch download declined by the caller");
        afterwards_();
        return;
    }
    channel_.show("Yes\n");
    // The results and the question may have kept him long: the batch must fit the time he
    // has now, not the time he had when it was planned.
    if (std::optional<TimeBudget> now = timeBudget(); now && plan.bytes > now->bytes()) {
        std::vector<OutgoingFile> offered = plan.files;
        FitToTime(plan, *now);
        keepOnly(*reserved, offered, plan.files);
        std::string left =
            std::to_string(now->left.count()) + " s at " + std::to_string(now->lineSpeed) + " bps";
        if (plan.files.empty()) {
            channel_.note("batch download: nothing to send: the time left fell to " + left +
                          " before the caller answered");
            channel_.show("Your time left is now too short (" + now->text() +
                          "): nothing was sent.\n");
            afterwards_();
            return;
        }
        channel_.note("batch download: the time left fell to " + left +
                      " before the caller answered: " + std::to_string(plan.files.size()) + " of " +
                      FileCount(offered.size()) + " (" + std::to_string(plan.bytes) + " bytes) go");
        channel_.show("Your time left is now shorter (" + now->text() + "): " +
                      std::to_string(plan.files.size()) + " of the " + FileCount(offered.size()) +
                      " (" + ByteCount(plan.bytes) + ") will be sent.\n");
    }
    std::optional<SendSummary> summary = sendCounted(plan.files, *reserved, true);
    if (!summary)
        return;
    channel_.note("batch download: " + std::to_string(summary->sent) + " sent (" +
                  std::to_string(summary->bytes) + " bytes)" + ByProtocol(*summary) + ", " +
                  std::to_string(summary->failed) +
                  " failed; request lines: " + KindCounts(plan.lines));
    afterwards_();
}

std::string MenuFunctions::offerLink(const BatchPlan& plan) {
    if (context_.webUrl.empty() || context_.ledger == nullptr)
        return "";
    // Files go by the web as one ZIP without its 64-bit extension, or one by one.
    constexpr std::uint64_t ZipBytes = 4000ull * 1000 * 1000;
    if (plan.files.size() > 1 && plan.bytes >= ZipBytes) {
        channel_.note("batch link not offered: 4 GB or more for one ZIP");
        return "";
    }
    std::vector<LinkedFile> files;
    for (const OutgoingFile& file : plan.files)
        files.push_back({file.area, file.name, file.real, file.size});
    std::optional<std::string> token = context_.ledger->linked(files, context_.linkTerms);
    if (!token)
        return "";
    long hours = static_cast<long>(context_.linkTerms.valid.count() / 3600);
    int uses = context_.linkTerms.uses;
    channel_.note("batch link offered: " + FileCount(files.size()) + ", " + std::to_string(hours) +
                  " h, " + std::to_string(uses) + " uses");
    std::string url = context_.webUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return "On the web for " + std::to_string(hours) + (hours == 1 ? " hour" : " hours") + ", " +
           (uses == 1 ? "once" : std::to_string(uses) + " times") + ": " + url + "/l/" + *token +
           "\n";
}

std::optional<MenuFunctions::Reserved> MenuFunctions::reserve(const Decision& decide) {
    auto going = [](const std::vector<OutgoingFile>& files) {
        std::vector<LedgerFile> ledgerFiles;
        for (const OutgoingFile& f : files)
            ledgerFiles.push_back({f.area, f.name, f.size, f.magic});
        return ledgerFiles;
    };
    Ledger* ledger = context_.ledger;
    bool daily = context_.limits.daily();
    // The wrong passwords of the day are counted too, but a ledger that cannot count them
    // leaves only the request's own limit of them: protected files stay open.
    bool counted = daily || context_.limits.wrongPasswordsPerDay != 0;
    CountedDecision decision(daily);
    std::optional<Reserved> reserved;
    if (ledger != nullptr) {
        Decided decided;
        decision.run(
            counted ? ledger->usedToday() : DailyUse{},
            [&](const std::optional<DailyUse>& today) {
                if (today)
                    decided = decide(*today);
            },
            [&](const std::optional<DailyUse>& today) -> std::optional<CountedRecord> {
                if (!today)
                    return std::nullopt;  // without the day's counts nothing is reserved
                std::optional<Ledger::Reservation> got = ledger->reserve(
                    counted ? today : std::nullopt, going(decided.files), decided.wrongPasswords);
                if (!got)
                    return std::nullopt;
                if (!got->ids)
                    return CountedRecord{false, got->today};
                reserved = Reserved{std::move(got->ids), *today};
                return CountedRecord{true, *today};
            });
    }
    if (reserved)
        return reserved;
    if (decision.closed()) {
        closed("the ledger cannot count today's downloads");
        return std::nullopt;
    }
    // No limit to hold: the decision stands, uncounted.
    decide(DailyUse{});
    return Reserved{};
}

void MenuFunctions::release(Reserved& reserved) {
    if (reserved.ids && !reserved.ids->empty())
        context_.ledger->release(*reserved.ids);
    reserved.ids.reset();
}

void MenuFunctions::keepOnly(Reserved& reserved, const std::vector<OutgoingFile>& offered,
                             const std::vector<OutgoingFile>& kept) {
    if (!reserved.ids)
        return;
    std::vector<std::int64_t> still, dropped;
    std::size_t next = 0;
    for (std::size_t i = 0; i < offered.size() && i < reserved.ids->size(); ++i) {
        if (next < kept.size() && kept[next].path == offered[i].path) {
            still.push_back((*reserved.ids)[i]);
            ++next;
        } else {
            dropped.push_back((*reserved.ids)[i]);
        }
    }
    reserved.ids = std::move(still);
    context_.ledger->release(dropped);
}

void MenuFunctions::closed(const std::string& why) {
    refuse("\nDownloads are closed for now; please try later.\n",
           "download refused: daily limits are set and " + why);
}

std::optional<SendSummary> MenuFunctions::sendCounted(const std::vector<OutgoingFile>& files,
                                                      const Reserved& reserved, bool batch) {
    const std::optional<std::vector<std::int64_t>>& ids = reserved.ids;
    // Fail closed: with a daily limit nothing goes that the ledger has not counted.
    if ((!ids || !context_.ledger->sending(*ids)) && context_.limits.daily()) {
        closed("the ledger cannot count the files");
        return std::nullopt;
    }
    SendSummary summary = context_.transfer.send(files, channel_);
    std::vector<DszFile> told;
    std::vector<Ledger::Downloaded> outcomes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SentFile outcome = i < summary.files.size() ? summary.files[i] : SentFile{};
        if (ids && i < ids->size())
            outcomes.push_back({(*ids)[i], outcome.sent, outcome.bytes, outcome.why});
        // A BBS takes a file whose count is short of its size for one that did not arrive:
        // a resumed file that arrived is told whole.
        told.push_back({files[i].path, outcome.sent ? files[i].size : 0, outcome.sent});
    }
    if (!outcomes.empty())
        context_.ledger->batchDownloaded(outcomes);
    if (batch && context_.ledger != nullptr && context_.keepUnsent) {
        // Only what a name in an area finds again; a magic's file or a listing is asked anew.
        std::vector<LedgerFile> unsent;
        for (std::size_t i = 0; i < files.size(); ++i)
            if ((i >= summary.files.size() || !summary.files[i].sent) && !files[i].area.empty() &&
                files[i].magic.empty())
                unsent.push_back({files[i].area, files[i].name, files[i].size});
        context_.ledger->keepUnsent(unsent);
    }
    if (!context_.dszLog.empty()) {
        std::string why;
        // The protocol the caller chose, not the first one offered.
        char letter = summary.protocol != nullptr ? summary.protocol->dszLetter : 'S';
        if (!AppendDszLog(context_.dszLog, told, letter, context_.lineSpeed, summary.seconds, why))
            channel_.note("DSZLOG " + context_.dszLog.string() + " not written: " + why);
    }
    // The transfer was no idle caller; a hang-up or the time limit ends the session here, once
    // the outcome is in the ledger and DSZLOG.
    channel_.keepAlive();
    return summary;
}

std::optional<TimeBudget> MenuFunctions::timeBudget() const {
    if (context_.lineSpeed == 0)
        return std::nullopt;
    std::optional<std::chrono::seconds> left = channel_.timeLeft();
    if (!left)
        return std::nullopt;
    return TimeBudget{*left, context_.lineSpeed};
}

void MenuFunctions::upload(const MenuParameters& parameters) {
    std::string name = parameters.value('F');
    fs::path log = parameters.value('L');
    if (!PlainName(name) || log.empty() || !log.is_absolute() ||
        log.lexically_normal().parent_path() != context_.systemDir ||
        !PlainName(log.filename().string())) {
        refuse("\nThe upload cannot be started.\n",
               "upload refused: bad parameters (a plain name for /F= and a log in the system "
               "directory for /L= are needed)");
        return;
    }
    std::string noDirectory;
    std::unique_ptr<PrivateDirectory> dir = PrivateDirectory::Make("doorhost-upload-", noDirectory);
    if (dir == nullptr) {
        refuse("\nThe upload cannot be started.\n",
               "upload refused: no private directory for it: " + noDirectory);
        return;
    }
    ReceiveResult received =
        context_.transfer.receive(dir->path(), context_.limits.uploadBytes, channel_);
    std::string logged = received.why;
    if (!received.detail.empty())
        logged += " (" + received.detail + ")";
    auto count = [&](std::string_view outcome, std::uint64_t bytes) {
        if (context_.ledger != nullptr)
            context_.ledger->uploaded({"", name, bytes}, outcome);
    };
    static constexpr const char* Outcomes[] = {"received", "aborted", "too large", "failed",
                                               "refused"};
    if (received.outcome != ReceiveResult::Received)
        count(Outcomes[received.outcome], received.size);
    switch (received.outcome) {
        case ReceiveResult::Aborted:
            channel_.note("upload aborted");
            afterwards_();
            return;
        case ReceiveResult::TooLarge:
            refuse("\nThe file is " + received.why + ": it was not taken.\n",
                   "upload refused: " + logged);
            return;
        case ReceiveResult::Failed:
            refuse("\nThe upload failed: " + received.why + ".\n", "upload failed: " + logged);
            return;
        case ReceiveResult::Refused:
            refuse("\n" + received.why + "\n", "upload refused: " + logged);
            return;
        case ReceiveResult::Received:
            break;
    }
    std::string why;
    std::optional<std::string> bytes =
        ReadSmallFile(received.file, context_.limits.uploadBytes, why);
    fs::path stored = context_.systemDir / name;
    if (!bytes || !ReplaceFile(stored, *bytes, why)) {
        refuse("\nThe upload could not be stored.\n",
               "upload not stored as " + stored.string() + ": " + why);
        return;
    }
    std::string line = "UL: " + stored.string() + " " + std::to_string(bytes->size()) + " OK\r\n";
    if (!ReplaceFile(log, line, why)) {
        ::unlink(stored.c_str());
        refuse("\nThe upload could not be stored.\n",
               "upload log " + log.string() + " not written: " + why);
        return;
    }
    // A new request list takes the place of what the last batch left unsent.
    listUploaded_ = true;
    if (context_.ledger != nullptr && context_.keepUnsent)
        context_.ledger->keepUnsent({});
    // The caller knows his file by the name he sent it under, not the door's.
    std::string sent = received.file.filename().string();
    count("received", bytes->size());
    channel_.show("\nReceived " + ShownText(sent, ShownNameWidth) + ", " +
                  ByteCount(bytes->size()) + ".\n");
    channel_.note("uploaded " + sent + " (" + std::to_string(bytes->size()) + " bytes) as " +
                  stored.string());
    // The door shows the lines it refuses to the caller only.
    std::string noted;
    for (const auto& [refused, reason] : RefusedByTheDoor(*bytes)) {
        noted = Logged(refused);
        noted += ": not allowed: ";
        noted += reason;
        channel_.note(noted);
    }
    afterwards_();
}
// A screen at a time, so that no line scrolls off before the caller could read it.
void MenuFunctions::showPaged(const std::vector<std::string>& lines) {
    std::size_t page =
        context_.screenRows > 3 ? static_cast<std::size_t>(context_.screenRows - 2) : 1;
    std::size_t columns =
        context_.screenColumns > 0 ? static_cast<std::size_t>(context_.screenColumns) : 80;
    std::string text;
    std::size_t used = 0;  // rows of this page; a long result wraps onto more than one
    bool nonStop = false;
    for (const std::string& line : lines) {
        std::size_t rows = std::max<std::size_t>(1, (line.size() + columns - 1) / columns);
        if (!nonStop && used > 0 && used + rows > page) {
            channel_.show(text + std::string(MorePrompt));
            text.clear();
            used = 0;
            MoreChoice choice = MoreChoiceOf(channel_.askKey("CNQ \r\x1b"));
            channel_.show(MoreErased());
            if (choice == MoreChoice::Quit)
                return;
            nonStop = choice == MoreChoice::NonStop;
        }
        text += line + "\n";
        used += rows;
    }
    channel_.show(text);
}

void MenuFunctions::refuse(const std::string& toCaller, const std::string& toLog) {
    // The log first: a caller who hangs up as he is told still leaves the sysop a record.
    channel_.note(toLog);
    channel_.show(toCaller);
    afterwards_();
}

}  // namespace doorhost
