#include "host/mailers/srif_run.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>
#include <random>
#include <system_error>

#include "host/base/counts.h"
#include "host/base/escaped_text.h"
#include "host/base/regular_file.h"
#include "host/base/write_all.h"
#include "host/mailers/request_list.h"
#include "host/mailers/response_list.h"
#include "host/mailers/srif_file.h"
#include "host/request/area_index.h"
#include "host/request/area_passwords.h"
#include "host/request/counted_decision.h"
#include "host/request/file_areas.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/transfers/transfer.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t LargestSrif = 64 * 1024;
constexpr std::uintmax_t LargestRequestList = 256 * 1024;

class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string ReadMailerFile(const fs::path& file, std::uintmax_t largest) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > largest)
        throw RunError(file.string() + ": larger than " + SizeText(largest));
    try {
        return ReadRegularFile(file);
    } catch (const UnreadableFile& e) {
        throw RunError(file.string() + ": cannot read it: " + e.what());
    }
}

std::string WhereWrong(const fs::path& file, const MailerFileError& e) {
    return file.string() + (e.line() > 0 ? ":" : ": ") + e.what();
}

std::string UtcTime(std::int64_t seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::string Clock(int minute) {
    std::string text = std::to_string(100 + minute / 60).substr(1) + ":" +
                       std::to_string(100 + minute % 60).substr(1);
    return text;
}

bool DailyLimits(const MailerSettings& mailers) {
    return mailers.filesPerDay > 0 || mailers.bytesPerDay > 0;
}

// With daily limits and a ledger that cannot count, nothing is listed uncounted.
const char* const Closed = "file requests are closed for now; please try later";

// Why the request is not answered at all; empty: it is.
std::string Refusal(const SrifFile& srif, const MailerSettings& mailers,
                    const std::optional<DailyUse>& used,
                    std::chrono::system_clock::time_point now) {
    if (!srif.listed && !mailers.unlisted)
        return "this system answers file requests from listed systems only";
    if (!srif.protectedSession && !mailers.unprotected)
        return "this system answers file requests in password-protected sessions only";
    if (mailers.areas.empty())
        return "this system has no file areas open to file requests";
    if (!mailers.hours.empty()) {
        int minute = LocalMinute(now);
        bool open = false;
        std::string windows;
        for (const TimeWindow& w : mailers.hours) {
            open = open || w.holds(minute);
            windows += (windows.empty() ? "" : ", ") + Clock(w.from) + "-" + Clock(w.to);
        }
        if (!open)
            return "this system answers file requests at " + windows + " (its local time; it is " +
                   Clock(minute) + " now)";
    }
    if (!used && DailyLimits(mailers))
        return Closed;
    if (!used)
        return {};
    if (mailers.filesPerDay > 0 && used->files >= mailers.filesPerDay)
        return "the daily limit of " + FileCount(mailers.filesPerDay) + " is reached";
    if (mailers.bytesPerDay > 0 && used->bytes >= mailers.bytesPerDay)
        return "the daily limit of " + ByteCount(mailers.bytesPerDay) + " is reached";
    return {};
}

std::vector<FileArea> OpenAreas(const Settings& settings) {
    std::vector<FileArea> open;
    for (const FileArea& area : settings.areas)
        for (const std::string& name : settings.mailers.areas)
            if (::strcasecmp(name.c_str(), area.name.c_str()) == 0) {
                open.push_back(area);
                break;
            }
    return open;
}

// The sysop's magic names answer mailers as they answer callers; a smart magic only when its
// area is open to them, else its name is looked for in the open areas like any other.
std::vector<MagicName> OpenMagic(const Settings& settings, const std::vector<FileArea>& open) {
    std::vector<MagicName> magic;
    for (const MagicName& m : settings.magic) {
        bool served = !m.path.empty();
        for (const FileArea& area : open)
            served = served || ::strcasecmp(m.area.c_str(), area.name.c_str()) == 0;
        if (served)
            magic.push_back(m);
    }
    return magic;
}

// The results for the remote sysop, as a FidoNet .RSP: CP437 text with CR LF line ends.
std::string ResultsText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A fresh file beside the response list, under a name the remote sysop sees: "FQ" and six hex
// digits, never the mailer's own hex names of the remote's address.
fs::path WriteResults(const fs::path& dir, const std::string& text) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "FQ%06X.RSP", random() & 0xFFFFFFu);
        fs::path path = dir / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw RunError("cannot write the results in " + dir.string() + ": " +
                           std::strerror(errno));
        bool written = WriteAll(fd, text);
        int error = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            ::unlink(path.c_str());
            throw RunError("cannot write " + path.string() + ": " + std::strerror(error));
        }
        return path;
    }
    throw RunError("cannot find a free name for the results in " + dir.string());
}

struct Answer {
    std::vector<RequestOutcome> lines;  // each looked at, in the list's order
    std::vector<std::size_t> numbers;   // their lines in the list
    std::vector<ResponseEntry> files;
    std::vector<OutgoingFile> planned;  // the same files, for the ledger
    DailyUse listed;
    std::uint64_t wrongPasswords = 0;  // lines whose password opened nothing
    bool barredToday = false;
};

Answer Look(const SrifFile& srif, const std::vector<RequestedFile>& requested, const SrifRun& run,
            const DailyUse& used) {
    const MailerSettings& mailers = run.settings.mailers;
    std::vector<FileArea> open = OpenAreas(run.settings);
    std::vector<MagicName> magic = OpenMagic(run.settings, open);
    FileAreas areas(std::move(open), ReadDirectory, std::move(magic));
    if (std::optional<fs::path> index = IndexFileOf(run.settings))
        areas.useIndex(std::make_shared<AreaIndex>(*index),
                       [&](const std::string& why) { run.log.warning("srif: " + why); });
    Limits limits = run.settings.limits;
    limits.files = mailers.files;
    limits.bytes = mailers.bytes;
    if (mailers.filesPerDay > 0)
        limits.files = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(limits.files, mailers.filesPerDay - used.files));
    if (mailers.bytesPerDay > 0)
        limits.bytes = std::min(limits.bytes, mailers.bytesPerDay - used.bytes);
    std::optional<TimeBudget> time;
    if (srif.time && srif.baud > 0)
        time = TimeBudget{
            *srif.time, static_cast<std::uint32_t>(std::min<std::uint64_t>(srif.baud, UINT32_MAX))};

    // Only the lines looked up go to the batch, one name a line and no "[" line, so that
    // its n-th name line is looked[n].
    std::string listText;
    std::vector<const RequestedFile*> looked;
    for (const RequestedFile& file : requested) {
        if (!file.refused.empty())
            continue;
        listText += file.name;
        if (file.password)
            listText += " !" + *file.password;
        listText += '\n';
        looked.push_back(&file);
    }
    FileCondition condition = [&](std::size_t line,
                                  const OutgoingFile& found) -> std::optional<RequestPart> {
        if (!ListablePath(fs::absolute(found.path)))
            return RequestPart{RequestKind::Refused, Reason::BlankInPath};
        const RequestedFile& file = *looked.at(line);
        if (file.update == RequestedFile::Update::None)
            return std::nullopt;
        struct stat st {};
        if (::stat(found.real.c_str(), &st) != 0)
            return RequestPart{RequestKind::Refused, Reason::Unreadable, std::strerror(errno)};
        std::string since = UtcTime(file.since, "%Y-%m-%d %H:%M:%S UTC");
        if (file.update == RequestedFile::Update::Newer && st.st_mtime <= file.since)
            return RequestPart{RequestKind::Refused, Reason::NotNewer, since};
        if (file.update == RequestedFile::Update::Older && st.st_mtime >= file.since)
            return RequestPart{RequestKind::Refused, Reason::NotOlder, since};
        return std::nullopt;
    };
    // The daily limits cut the request's own above; the wrong passwords count on their own.
    BatchPlan plan =
        PlanBatch(listText, areas, limits, time, DailyUse{0, 0, used.wrongPasswords}, condition);

    Answer answer;
    std::size_t next = 0;  // of plan.lines
    for (const RequestedFile& file : requested) {
        RequestOutcome outcome;
        if (!file.refused.empty()) {
            outcome.name = file.name;
            outcome.parts.push_back({RequestKind::Refused,
                                     file.badUpdate ? Reason::UpdateWord : Reason::UnusableLine,
                                     file.refused});
        } else if (next < plan.lines.size()) {
            outcome = std::move(plan.lines[next++]);
        } else {
            continue;  // counted in the line over the limit of request lines
        }
        // The remote sysop sees his name again; its password never, wherever it stood.
        outcome.line = WithoutPasswords(file.name);
        outcome.name = WithoutPasswords(outcome.name);
        if (file.extraWords)
            outcome.ignored |= IgnoredWords;
        answer.lines.push_back(std::move(outcome));
        answer.numbers.push_back(file.line);
    }
    for (const OutgoingFile& file : plan.files)
        answer.files.push_back({fs::absolute(file.path), AfterSending::Keep});
    answer.planned = plan.files;
    answer.listed = {plan.files.size(), plan.bytes};
    answer.wrongPasswords = plan.wrongPasswords;
    answer.barredToday = plan.barredToday;
    return answer;
}

}  // namespace

int RunSrif(const fs::path& srifFile, const SrifRun& run, std::ostream& err) {
    auto fail = [&](const std::string& line) {
        err << "doorhost srif: " << EscapedText(line) << "\n";
        if (!run.log.toStandardError())
            run.log.error("srif: " + line);
        return 1;
    };
    SrifFile srif;
    try {
        std::string text = ReadMailerFile(srifFile, LargestSrif);
        try {
            srif = ParseSrif(text);
        } catch (const MailerFileError& e) {
            return fail(WhereWrong(srifFile, e));
        }
    } catch (const RunError& e) {
        return fail(e.what());
    }

    fs::path responseList = fs::absolute(srif.responseList);
    try {
        // Empty until the answer is whole: the mailer sends whatever the list holds.
        WriteResponseList(responseList, "");
        std::vector<RequestedFile> requested;
        {
            std::string text = ReadMailerFile(srif.requestList, LargestRequestList);
            try {
                requested = ParseRequestList(text);
            } catch (const MailerFileError& e) {
                return fail(WhereWrong(srif.requestList, e));
            }
        }
        std::string remote = srif.akas.front().text();
        run.log.setSource("srif " + remote);
        std::string sysop = srif.sysop.empty() ? std::string() : " (" + srif.sysop + ")";
        run.log.info("srif: request from " + EscapedText(remote + sysop) + ", " +
                     (srif.protectedSession ? "protected" : "unprotected") + ", " +
                     (srif.listed ? "listed" : "unlisted") + ": " +
                     std::to_string(requested.size()) + " lines");

        std::vector<std::string> results = {
            "File request of " + ShownText(remote + sysop, 70),
            "answered " +
                UtcTime(std::chrono::system_clock::to_time_t(run.now), "%Y-%m-%d %H:%M UTC"),
            ""};
        // Recorded, before the list is written, as a caller's batch is reserved: nothing goes
        // uncounted, and runs at once never pass the remote's daily limits together.
        bool daily = DailyLimits(run.settings.mailers);
        bool counted = daily || run.settings.limits.wrongPasswordsPerDay != 0;
        std::optional<DailyUse> used = run.quota.usedToday(remote, run.now);
        std::string refusal;
        Answer answer;
        CountedDecision decision(daily);
        decision.run(
            used,
            [&](const std::optional<DailyUse>& today) {
                refusal = Refusal(srif, run.settings.mailers, today, run.now);
                answer = refusal.empty() ? Look(srif, requested, run, today.value_or(DailyUse{}))
                                         : Answer{};
                // Where a line-by-line stop would fall tells which line's password was right:
                // a request with too many wrong ones is refused whole.
                if (std::uint32_t most = run.settings.limits.wrongPasswords;
                    most != 0 && answer.wrongPasswords >= most) {
                    refusal = Counted(answer.wrongPasswords, "wrong password", "wrong passwords") +
                              " in this request";
                    answer.files.clear();
                    answer.planned.clear();
                    answer.listed = {};
                }
            },
            [&](const std::optional<DailyUse>& today) -> std::optional<CountedRecord> {
                MailerRequest asked{remote,      srif.sysop,       srif.protectedSession,
                                    srif.listed, requested.size(), refusal,
                                    {}};
                asked.wrongPasswords = answer.wrongPasswords;
                for (const OutgoingFile& file : answer.planned)
                    asked.files.push_back({file.area, file.name, file.size, file.magic});
                for (const RequestOutcome& line : answer.lines)
                    asked.outcomes.push_back(LedgerRow(line));
                std::optional<MailerRecording> recording =
                    run.quota.record(asked, run.now, counted && today ? today : std::nullopt);
                if (!recording)
                    return std::nullopt;
                used = recording->today;
                return CountedRecord{recording->recorded, recording->today};
            });
        if (decision.closed() && refusal.empty()) {
            refusal = Closed;
            answer = Answer{};
        }
        if (answer.barredToday)
            run.log.info("srif: protected files refused to " + EscapedText(remote) + ": " +
                         Counted(used.value_or(DailyUse{}).wrongPasswords, "wrong password",
                                 "wrong passwords") +
                         " today (the limit is " +
                         std::to_string(run.settings.limits.wrongPasswordsPerDay) + ")");
        if (!refusal.empty()) {
            run.log.info("srif: request from " + EscapedText(remote) + " not answered: " +
                         (refusal == Closed
                              ? std::string("daily limits are set and the ledger cannot count")
                              : refusal));
            results.push_back("Not answered: " + refusal + ".");
        } else {
            // Described as a caller's screen shows it, 80 columns wide.
            std::vector<std::string> rows = ResultRows(answer.lines, 80, PasswordWords::Untold);
            results.insert(results.end(), rows.begin(), rows.end());
            results.push_back("");
            results.push_back(TotalsLine(answer.files.size(), answer.listed.bytes));
        }

        if (!answer.lines.empty()) {
            for (std::size_t i = 0; i < answer.lines.size(); ++i)
                run.log.info("srif: " + LoggedLine(answer.lines[i], answer.numbers[i]));
        }
        std::vector<ResponseEntry> entries;
        fs::path resultsFile = WriteResults(responseList.parent_path(), ResultsText(results));
        if (ListablePath(resultsFile))
            entries.push_back({resultsFile, AfterSending::Delete});
        else
            ::unlink(resultsFile.c_str());
        entries.insert(entries.end(), answer.files.begin(), answer.files.end());
        try {
            WriteResponseList(responseList, ResponseListText(entries));
        } catch (...) {
            ::unlink(resultsFile.c_str());
            throw;
        }
        run.log.info("srif: " + FileCount(answer.listed.files) + " (" +
                     std::to_string(answer.listed.bytes) + " bytes) listed for " +
                     EscapedText(remote));
        return 0;
    } catch (const std::exception& e) {
        std::string line = e.what();
        try {
            WriteResponseList(responseList, "");
        } catch (const std::exception&) {
            // The line says what went wrong first.
        }
        return fail(line);
    }
}

}  // namespace doorhost
