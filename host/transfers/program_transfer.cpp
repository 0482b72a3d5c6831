#include "host/transfers/program_transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "host/base/clock.h"
#include "host/base/descriptor.h"
#include "host/base/text_case.h"
#include "host/node/exit_removals.h"
#include "host/node/private_directory.h"
#include "host/transfers/transfer_progress.h"
#include "host/transfers/zmodem_watch.h"

namespace doorhost {
namespace fs = std::filesystem;
using Clock = ProgramTransfer::Clock;

namespace {

// A descriptor the child's 0, 1 and 2 cannot overwrite.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// dir/<n>/<listed name>, a link to /proc/self/fd/<fd>. sz opens it as its own copy of our
// descriptor: exactly the file we checked, whatever was renamed or linked over its path since,
// and sends it under the name the caller was shown. The n-th file of a name goes in directory
// n, as two areas may hold files of one name: a batch of distinct names makes one directory.
class DescriptorLinks {
  public:
    explicit DescriptorLinks(fs::path dir) : dir_(std::move(dir)) {}

    std::optional<fs::path> link(int fd, const OutgoingFile& file, std::string& why) {
        const std::string& name = file.name;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            why = "its name cannot be sent";
            return std::nullopt;
        }
        std::string target = "/proc/self/fd/" + std::to_string(fd);
        // A file system that folds case takes two names for one: the next directory then.
        for (std::size_t& n = next_[name];; ++n) {
            fs::path own = dir_ / std::to_string(n);
            if (n == made_) {
                if (::mkdir(own.c_str(), 0700) != 0)
                    return cannotPrepare(why);
                ++made_;
            }
            fs::path link = own / name;
            if (::symlink(target.c_str(), link.c_str()) != 0) {
                if (errno == EEXIST)
                    continue;
                return cannotPrepare(why);
            }
            ++n;
            if (!proven_ && !leadsToTheFile(link, file, why))
                return std::nullopt;
            return link;
        }
    }

  private:
    static std::nullopt_t cannotPrepare(std::string& why) {
        why = std::string("cannot prepare it: ") + std::strerror(errno);
        return std::nullopt;
    }
    // We have the descriptor under the same number: the link leads to the file here as it
    // will in the program, or /proc is missing. One link that does shows /proc for them all.
    bool leadsToTheFile(const fs::path& link, const OutgoingFile& file, std::string& why) {
        struct stat st {};
        proven_ =
            ::stat(link.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode;
        if (!proven_)
            why = "cannot prepare it: /proc/self/fd is not available";
        return proven_;
    }

    fs::path dir_;
    std::unordered_map<std::string, std::size_t> next_;  // a name's directory for its next file
    std::size_t made_ = 0;                               // directories 0 to made_ - 1 exist
    bool proven_ = false;
};

std::vector<std::string> Arguments(std::string program, std::string_view escape,
                                   const std::vector<std::string_view>& options) {
    std::vector<std::string> arguments = {std::move(program)};
    if (!escape.empty())
        arguments.emplace_back(escape);
    for (std::string_view option : options) arguments.emplace_back(option);
    return arguments;
}

}  // namespace

ProgramTransfer::ProgramTransfer(Connection& connection, std::vector<Offer> offers,
                                 std::optional<Clock::time_point> deadline,
                                 const ProgramStarter& starter, Line line)
    : connection_(connection),
      offers_(std::move(offers)),
      deadline_(deadline),
      starter_(starter),
      line_(std::move(line)) {
    if (offers_.empty())
        throw std::invalid_argument("a program transfer offers one protocol at least");
}

std::string ProgramTransfer::SendProgram(const Offer& offer) {
    return offer.programs.send.empty() ? std::string(offer.protocol->sendProgram)
                                       : offer.programs.send;
}

std::string ProgramTransfer::ReceiveProgram(const Offer& offer) {
    return offer.programs.receive.empty() ? std::string(offer.protocol->receiveProgram)
                                          : offer.programs.receive;
}

// "Protocol: Z)MODEM, Y)MODEM [Z] ": the key of each, Enter for the first.
const ProgramTransfer::Offer& ProgramTransfer::choose(CallerChannel& channel) const {
    if (offers_.size() == 1)
        return offers_.front();
    std::string prompt = "Protocol: ";
    std::string keys;
    for (const Offer& offer : offers_) {
        const Protocol& p = *offer.protocol;
        prompt += keys.empty() ? "" : ", ";
        std::string title(p.title);
        prompt += title.front() == p.key ? std::string(1, p.key) + ")" + title.substr(1)
                                         : std::string(1, p.key) + ") " + title;
        keys += p.key;
    }
    prompt += std::string(" [") + offers_.front().protocol->key + "] ";
    channel.show(prompt);
    char answer = channel.askKey(keys + "\r");
    const Offer* chosen = &offers_.front();
    for (const Offer& offer : offers_)
        if (offer.protocol->key == answer)
            chosen = &offer;
    channel.show(std::string(chosen->protocol->title) + "\n");
    channel.note("protocol " + std::string(chosen->protocol->title) +
                 (answer == '\r' ? " (the default)" : " (the caller's choice)"));
    return *chosen;
}

std::string_view ProgramTransfer::EscapeOption(const Offer& offer) const {
    return line_.escapeControls ? offer.protocol->escapeOption : std::string_view();
}

SendSummary ProgramTransfer::send(const std::vector<OutgoingFile>& files, CallerChannel& channel) {
    SendSummary summary;
    summary.files.resize(files.size());
    if (!line_.refusal.empty()) {
        for (SentFile& file : summary.files) file.why = line_.refusal;
        summary.failed = files.size();
        channel.show("\n" + line_.refusal + "\n");
        channel.note("batch refused: " + line_.refusal);
        channel.show(SummaryLine(summary, 0));
        return summary;
    }
    auto started = Now();
    std::string why;
    std::unique_ptr<PrivateDirectory> links = PrivateDirectory::Make("doorhost-send-", why);
    if (links == nullptr)
        why = "cannot make a directory for the download: " + why;
    std::vector<Descriptor> checked;  // held open while the program sends them
    std::vector<const OutgoingFile*> sending;
    std::vector<int> inherited;
    std::vector<std::string> paths;
    std::optional<DescriptorLinks> linker;
    if (links != nullptr)
        linker.emplace(links->path());
    std::uint64_t bytes = 0;
    bool gone = false;
    for (const OutgoingFile& file : files) {
        std::optional<fs::path> link;
        if (links != nullptr) {
            int opened = OpenOutgoing(file, why);
            Descriptor fd(AboveStandard(opened));
            if (opened >= 0 && fd.get() < 0)
                why = std::string("cannot prepare it: ") + std::strerror(errno);
            if (fd.get() >= 0)
                link = linker->link(fd.get(), file, why);
            if (link)
                checked.push_back(std::move(fd));
        }
        if (!link) {
            ++summary.failed;
            summary.files[static_cast<std::size_t>(&file - files.data())].why = why;
            channel.show("  " + file.name + "  not sent: " + why + "\n");
            channel.note("not sent " + file.path.string() + ": " + why);
            continue;
        }
        sending.push_back(&file);
        inherited.push_back(checked.back().get());
        paths.push_back(link->string());
        bytes += file.size;
    }
    // Two areas may hold files of one name; the caller's program decides what to do with the
    // second (lrzsz skips it, others rename or replace), so he is told before it goes. Names
    // are compared as a DOS or Windows receiver does, case aside.
    std::set<std::string> names;
    bool twoOfOneName = false;
    for (const OutgoingFile* file : sending) {
        if (!names.insert(Lowered(file->name)).second) {
            twoOfOneName = true;
            channel.show("  " + file->name +
                         "  is a second file of this name: your terminal program may keep only "
                         "one.\n");
            channel.note("sending a second file named " + file->name + ": " + file->path.string());
        }
    }
    if (!sending.empty()) {
        const Offer& offer = choose(channel);
        const Protocol& protocol = *offer.protocol;
        summary.protocol = &protocol;
        std::string title(protocol.title);
        std::string program = SendProgram(offer);
        ProgramCall call{Arguments(program, EscapeOption(offer), protocol.sendOptions),
                         {},
                         std::nullopt,
                         inherited};
        if (line_.resume && !protocol.resumeOption.empty() && !twoOfOneName) {
            auto options = std::find(call.arguments.begin(), call.arguments.end(), "--");
            call.arguments.insert(options, std::string(protocol.resumeOption));
        }
        call.arguments.insert(call.arguments.end(), paths.begin(), paths.end());
        ZmodemWatch watch;
        if (protocol.headersTellProgress)
            call.watcher = &watch;
        TransferProgress progress(sending.size(), bytes, title);
        call.turn = [&](std::uint64_t programWrote) {
            // The line's headers tell the files and their bytes; else what the program wrote.
            std::optional<std::size_t> whole;
            std::uint64_t wentSoFar = programWrote;
            if (!watch.files().empty()) {
                whole = 0;
                wentSoFar = 0;
                for (const ZmodemFile& file : watch.files()) {
                    *whole += file.finished ? 1 : 0;
                    wentSoFar += file.reached;
                }
            }
            if (std::optional<std::string> line = progress.due(whole, wentSoFar))
                channel.note(*line);
        };
        channel.show("\n" + title + " download: " + std::to_string(sending.size()) +
                     (sending.size() == 1 ? " file, " : " files, ") + ByteCount(bytes) +
                     ". Your terminal program receives now.\n");
        channel.note("batch download starts: " + FileCount(sending.size()) + ", " +
                     Counted(bytes, "byte", "bytes") + " by " + title);
        ProgramEnding outcome =
            RunProgram(connection_, protocol, call, deadline_, channel, starter_);
        bool ok = outcome.kind == ProgramEnding::Exited && outcome.code == 0;
        for (std::size_t i = 0; i < sending.size(); ++i) {
            const OutgoingFile* file = sending[i];
            SentFile& result = summary.files[static_cast<std::size_t>(file - files.data())];
            result = {ok, ok ? file->size : 0, ok ? "" : Describe(outcome, program)};
            // sz offers the files in the order it was given them.
            const ZmodemFile* line = i < watch.files().size() ? &watch.files()[i] : nullptr;
            // Without a word of it on the line, sz's status alone tells.
            if (protocol.headersTellProgress && (line != nullptr || !ok)) {
                result.sent = line != nullptr && !line->skipped && (line->finished || ok);
                result.bytes = line != nullptr ? line->bytes() : 0;
                result.resumedFrom = line != nullptr ? line->start : 0;
                if (line != nullptr && line->skipped)
                    result.why = "your terminal program did not take it";
                else if (result.sent)
                    result.why.clear();
                else if (ok)
                    result.why = "it never went";
            }
            summary.bytes += result.bytes;
            ++(result.sent ? summary.sent : summary.failed);
            channel.note(SentFileLine(*file, result, title));
        }
        if (outcome.kind == ProgramEnding::Stopped || outcome.callerGone)
            channel.note(
                "batch download (" +
                (outcome.kind == ProgramEnding::Stopped ? "stopped: " + outcome.reason
                                                        : std::string("the caller hung up")) +
                "): " + std::to_string(summary.sent) + " sent (" + std::to_string(summary.bytes) +
                " bytes) by " + title + ", " + std::to_string(summary.failed) + " failed");
        // Nothing more is written to a caller who is gone with the batch cut: the write would
        // end the session before what it left unsent is recorded.
        gone = outcome.callerGone && !ok;
        if (!ok && !gone)
            channel.show("\nThe " + title + " download did not complete.\n");
    }
    double seconds = std::chrono::duration<double>(Now() - started).count();
    summary.seconds = seconds;
    if (!gone)
        channel.show(SummaryLine(summary, seconds));
    return summary;
}

ReceiveResult ProgramTransfer::receive(const fs::path& intoDir, std::uint64_t maxBytes,
                                       CallerChannel& channel) {
    ReceiveResult result;
    if (!line_.refusal.empty()) {
        result.outcome = ReceiveResult::Refused;
        result.why = line_.refusal;
        return result;
    }
    const Offer& offer = choose(channel);
    const Protocol& protocol = *offer.protocol;
    std::string title(protocol.title);
    std::string program = ReceiveProgram(offer);
    std::string pattern = (intoDir / (std::string(protocol.name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        result.outcome = ReceiveResult::Failed;
        result.why = std::string("cannot make a directory for the upload: ") + std::strerror(errno);
        return result;
    }
    fs::path dir = pattern;
    RemovalOnExit removal(dir);
    auto discard = [&](ReceiveResult::Outcome outcome, std::string why) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        result.outcome = outcome;
        result.why = std::move(why);
        return result;
    };

    channel.show("\n" + title + " upload: send one file (at most " + SizeText(maxBytes) +
                 ") with your terminal program's " + title + " upload.\n");
    // One byte over the cap is let through so that a file over it shows, and fails the check.
    ProgramCall call{
        Arguments(program, EscapeOption(offer), protocol.receiveOptions), dir, maxBytes + 1, {}};
    ProgramEnding outcome = RunProgram(connection_, protocol, call, deadline_, channel, starter_);
    ReceiveResult judged = [&] {
        UploadEntries entries = InspectUpload(dir);
        if (entries.count > 1)
            return discard(ReceiveResult::Refused,
                           "One file is taken, " + std::to_string(entries.count) + " were sent.");
        if (entries.largest > maxBytes || entries.total > maxBytes ||
            (outcome.kind == ProgramEnding::Signalled && outcome.code == SIGXFSZ))
            return discard(ReceiveResult::TooLarge, "larger than " + SizeText(maxBytes));
        if (outcome.kind == ProgramEnding::Stopped) {
            channel.note("upload stopped: " + Describe(outcome, program));
            return discard(ReceiveResult::Aborted, outcome.reason);
        }
        if (outcome.kind != ProgramEnding::Exited || outcome.code != 0) {
            result.detail = Describe(outcome, program);
            return discard(ReceiveResult::Failed, "the " + title + " transfer did not complete");
        }
        if (entries.count == 0)
            return discard(ReceiveResult::Refused, "One file is taken, none was sent.");
        if (entries.regular != 1)
            return discard(ReceiveResult::Refused, "What was sent is not a plain file.");
        result.outcome = ReceiveResult::Received;
        result.file = entries.first;
        result.size = entries.largest;
        channel.note("received " + entries.first.filename().string() + " (" +
                     std::to_string(result.size) + " bytes) by " + title);
        return result;
    }();
    // The session ends at keepAlive() below, before the caller of receive() logs the outcome.
    if (outcome.callerGone && outcome.kind != ProgramEnding::Stopped &&
        judged.outcome != ReceiveResult::Received)
        channel.note("upload (the caller hung up): " + judged.why +
                     (judged.detail.empty() ? "" : " (" + judged.detail + ")"));
    // The transfer was no idle caller; a hang-up or the time limit ends the session here, once
    // the outcome is in the log.
    channel.keepAlive();
    return judged;
}

}  // namespace doorhost
