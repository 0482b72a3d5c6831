#include "host/session/session.h"

#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <new>
#include <thread>

#include "host/base/clock.h"
#include "host/config/bbs_profile.h"
#include "host/connections/charset_probe.h"
#include "host/node/exit_removals.h"
#include "host/node/signals.h"
#include "host/request/area_index.h"

namespace doorhost {
namespace {

Session* active = nullptr;

constexpr std::size_t FormatBuffers = 8;  // service 128's texts stay valid this many calls
constexpr std::chrono::milliseconds EscapeGap{60};  // about a tick: the rest of a key sequence
constexpr std::chrono::milliseconds FarewellTimeout{1000};  // the node ends within about a second
constexpr std::chrono::seconds StalledWriterTimeout{60};    // when idle time-outs are off
// The model reads what the caller was sent when it is asked, he pauses or a burst has gone out;
// a door that prints without end in between is read meanwhile.
constexpr std::size_t ModelHeldLimit = 1024 * 1024;
constexpr std::size_t ModelKeptHeld = 64 * 1024;

const char* Name(Charset charset) {
    return charset == Charset::Utf8 ? "UTF-8" : "CP437";
}
constexpr std::size_t MemoryReserve = 64 * 1024;  // enough for the farewell and the log line

std::string Minutes(std::chrono::seconds s) {
    auto m = std::chrono::duration_cast<std::chrono::minutes>(s).count();
    if (m >= 1 && s.count() % 60 == 0)
        return std::to_string(m) + (m == 1 ? " minute" : " minutes");
    return std::to_string(s.count()) + (s.count() == 1 ? " second" : " seconds");
}

}  // namespace

Session::Session(const Settings& settings, std::unique_ptr<Connection> connection,
                 std::unique_ptr<Transfer> transfer, CallerTerminal terminal, NodeLog& log,
                 Ledger* ledger)
    : settings_(settings),
      connection_(std::move(connection)),
      transfer_(std::move(transfer)),
      transferGate_(*this, *transfer_),
      log_(log),
      ledger_(ledger),
      size_(connection_->size()),
      pipeline_(terminal),
      model_(size_.rows, size_.columns),
      autoPause_(size_.rows),
      paths_(settings.drives, settings.systemDir),
      areas_(settings.areas, ReadDirectory, settings.magic),
      menu_(
          MenuContext{paths_, areas_, settings_.limits,
                      std::filesystem::absolute(settings.systemDir).lexically_normal(),
                      transferGate_, size_.rows, settings.lineSpeed, size_.columns, settings.node,
                      nullptr, ledger, settings.dszLog, settings.web.url,
                      LinkTerms{std::chrono::hours(settings.web.linkHours), settings.web.linkUses},
                      CarriesBinary(settings), settings.keepUnsent},
          *this, [this] { pause(settings_.summaryPause); }),
      reserve_(std::make_unique<char[]>(MemoryReserve)),
      started_(Now()),
      lastInput_(started_),
      lastActivity_(started_) {
    areas_.offerListings(PrivateListings());
    // A caller who reads nothing for this long is gone, also when idle time-outs are off.
    connection_->setWriteTimeout(settings_.idleTimeout.count() > 0 ? settings_.idleTimeout
                                                                   : StalledWriterTimeout);
    if (std::optional<std::filesystem::path> file = IndexFileOf(settings)) {
        auto index = std::make_shared<AreaIndex>(*file);
        index->giveUpWaitingWhen([this] { return waitGivenUp(); });
        index->noteWith([this](const std::string& what) { log_.debug("area index: " + what); });
        areas_.useIndex(std::move(index), [this](const std::string& why) { log_.warning(why); });
    }
    // Like the screen: a line a refused request line costs no write of its own.
    log_.holdLines(true);
    active = this;
}

Session::~Session() {
    log_.holdLines(false);
    try {
        connection_->flush();
    } catch (const ConnectionLost&) {
    }
    connection_->restore();
    if (active == this)
        active = nullptr;
}

Session& Session::current() {
    return *active;
}

// ---- output --------------------------------------------------------------------------------

void Session::print(std::string_view doorText) {
    for (;;) {
        if (autoPause_.skipping())
            return skip(doorText);
        std::size_t cut = autoPause_.pauseAt(doorText);
        output(doorText.substr(0, cut));
        if (cut == std::string_view::npos)
            return;
        doorText.remove_prefix(cut);
        morePause();
    }
}

void Session::showHost(std::string_view text) {
    autoPause_.count(text);
    output(text);
}

// A caller who typed ahead has seen enough: his key stays for the door, and the count starts
// again.
void Session::morePause() {
    pump(std::chrono::milliseconds(0));
    if (!keys_.empty()) {
        keyRead();
        return;
    }
    output(MorePrompt);
    unsigned char key = takeAnyKey();
    output(MoreErased());
    autoPause_.chose(MoreChoiceOf(static_cast<char>(key)));
}

void Session::skip(std::string_view doorText) {
    std::size_t end = doorText.rfind('\n');
    if (end == std::string_view::npos)
        skippedTail_ += doorText;
    else
        skippedTail_.assign(doorText.substr(end + 1));
}

void Session::showSkipped() {
    if (skippedTail_.empty())
        return;
    std::string tail = std::move(skippedTail_);
    skippedTail_.clear();
    output(tail);
}

void Session::keyRead() {
    autoPause_.keyRead();
    skippedTail_.clear();
}

void Session::logNegotiation() {
    for (const std::string& line : connection_->takeNegotiation()) log_.debug(line);
}

void Session::findCharset() {
    logNegotiation();
    Charset found = Charset::Cp437;
    std::string why;
    std::optional<std::string> type = connection_->terminalType();
    std::optional<Charset> told = type ? CharsetOfTerminalType(*type) : std::nullopt;
    if (told) {
        found = *told;
        why = "the terminal type \"" + *type + "\"";
    } else if (!terminal().ansi) {
        why = "a plain caller is not probed";
    } else {
        log_.debug(type ? "charset: the terminal type \"" + *type +
                              "\" tells none; the cursor probe asks"
                        : std::string("charset: no terminal type; the cursor probe asks"));
        ProbeResult probe = ProbeCharset(*connection_, ProbeWait);
        logNegotiation();
        if (!probe.keys.empty())
            takeKeys(probe.keys);
        found = probe.charset;
        why = probe.answered ? "the cursor probe" : "no answer to the cursor probe";
        log_.debug(probe.answered
                       ? "charset: after one two-byte UTF-8 character the cursor is at column " +
                             std::to_string(probe.column) + " (2 for UTF-8)"
                       : "charset: no cursor report within " + std::to_string(ProbeWait.count()) +
                             " ms");
    }
    pipeline_.setCharset(found);
    log_.info(std::string("charset ") + Name(found) + ": " + why);
}

void Session::output(std::string_view text) {
    toCaller_.clear();
    pipeline_.translate(text, toCaller_, modelHeld_);
    lastActivity_ = Now();
    try {
        if (writeThrough_)
            connection_->write(toCaller_);
        else
            connection_->hold(toCaller_);
    } catch (const ConnectionLost& e) {
        hangUp(e.what());
    }
    if (toCaller_.capacity() > ModelKeptHeld)
        std::string().swap(toCaller_);  // a file shown whole is not kept for the next line
    if (writeThrough_ || modelHeld_.size() >= ModelHeldLimit)
        feedModel();
    checkSignals();
}

void Session::flush() {
    log_.flush();
    try {
        connection_->flush();
    } catch (const ConnectionLost& e) {
        hangUp(e.what());
    }
    // A burst is read at its first wait, once the caller has it, so that it is not left to the
    // next screen; a screen or a few wait for a pause.
    if (modelHeld_.size() >= ModelKeptHeld)
        feedModel();
}

void Session::feedModel() {
    if (modelHeld_.empty())
        return;
    model_.write(modelHeld_);
    modelHeld_.clear();
    // After a burst (an upload's 16 000 refused lines) its megabytes are given back, not kept
    // for the menu's kilobyte: the C library keeps what was freed in the middle of its heap
    // unless asked (well under a millisecond, once a burst).
    if (modelHeld_.capacity() > ModelKeptHeld) {
        std::string().swap(modelHeld_);
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
}

const ScreenModel& Session::model() {
    feedModel();
    return model_;
}

class Session::TransferGate::Open {
  public:
    explicit Open(Session& session);
    ~Open();
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

  private:
    Session& session_;
};

// A transfer may take long: its lines go to the log as they come.
Session::TransferGate::Open::Open(Session& session) : session_(session) {
    session_.flush();
    session_.writeThrough_ = true;
    session_.log_.holdLines(false);
}

Session::TransferGate::Open::~Open() {
    session_.writeThrough_ = false;
    session_.log_.holdLines(true);
}

SendSummary Session::TransferGate::send(const std::vector<OutgoingFile>& files,
                                        CallerChannel& channel) {
    Open open(session_);
    return transfer_.send(files, channel);
}

ReceiveResult Session::TransferGate::receive(const std::filesystem::path& intoDir,
                                             std::uint64_t maxBytes, CallerChannel& channel) {
    Open open(session_);
    return transfer_.receive(intoDir, maxBytes, channel);
}

// ---- keys ----------------------------------------------------------------------------------

void Session::pump(std::chrono::milliseconds wait) {
    // A look that waits lets the caller see what is held first; a mere look (a caller who
    // typed ahead skips the more-pause) does not cost a write.
    if (wait.count() > 0)
        flush();
    checkSignals();
    std::string bytes;
    try {
        connection_->read(bytes, wait);
        // Take all that waits, so that a flood is cut to the newest keys at once rather
        // than worked through a read at a time; a hang-up met meanwhile waits for the next
        // look, as the keys before it are still the door's.
        for (std::size_t had = 0;
             !bytes.empty() && bytes.size() != had && bytes.size() < MaxReadAhead;) {
            had = bytes.size();
            try {
                connection_->read(bytes, std::chrono::milliseconds{0});
            } catch (const ConnectionLost&) {
                break;
            }
        }
    } catch (const ConnectionLost& e) {
        hangUp(e.what());
    }
    logNegotiation();
    // The model is read when the door asks for the cursor; else it catches up once the caller
    // pauses, not between his key and the next screen (a redrawn menu costs it more than the
    // door and the line together).
    if (wait.count() > 0 && bytes.empty())
        feedModel();
    checkSignals();
    followWindowSize();
    if (!bytes.empty())
        takeKeys(bytes);
    checkDeadlines();
}

void Session::takeKeys(std::string_view bytes) {
    if (keys_.push(bytes, true) > 0 && !floodLogged_) {
        floodLogged_ = true;
        log_.warning("more than " + std::to_string(InputQueue::DefaultCapacity) +
                     " keys ahead of the door: the oldest are dropped");
    }
    lastInput_ = Now();
    lastActivity_ = lastInput_;
    idleWarned_ = false;
}

void Session::beforeTheDoor() {
    if (std::optional<std::string> notice = menu_.unsentNotice()) {
        showHost(*notice);
        pause(settings_.summaryPause);
    }
}

std::int16_t Session::waitKeys(const char* set) {
    showSkipped();
    flush();
    std::string keys = set ? set : "";
    for (;;) {
        awaitKey();
        unsigned char c = keys_.front().character;
        keys_.pop();
        keyRead();
        if (c == 0x1B && takeEscapeSequence())
            continue;  // a cursor key is not ESC
        for (char k : keys) {
            if (std::toupper(static_cast<unsigned char>(k)) != std::toupper(c))
                continue;
            // The door's menu (its set has U, D and Q): a D with no request list uploaded may
            // have the rest of the caller's last batch to send, before the door goes on.
            if (k == 'D' && keys.find('U') != std::string::npos &&
                keys.find('Q') != std::string::npos)
                menu_.downloadKey();
            return static_cast<unsigned char>(k);
        }
    }
}

bool Session::takeEscapeSequence() {
    if (!awaitKey(Now() + EscapeGap))
        return false;
    unsigned char next = keys_.front().character;
    if (next != '[' && next != 'O')
        return false;
    keys_.pop();
    // Parameters, then one final byte.
    for (;;) {
        if (!awaitKey(Now() + EscapeGap))
            return true;
        unsigned char c = keys_.front().character;
        keys_.pop();
        if (c >= 0x40 && c <= 0x7E)
            return true;
    }
}

std::int16_t Session::pollKey() {
    flush();
    // poll(2) returns at once when a key is there, so one call both looks and sleeps.
    if (keys_.empty())
        pump(pollSleep());
    return keys_.empty() ? 0 : keys_.front().character;
}

std::chrono::milliseconds Session::pollSleep() const {
    return Now() - lastActivity_ < ActiveSpell ? PollSleep : IdlePollSleep;
}

bool Session::keyIsRemote() const {
    return !keys_.empty() && keys_.front().remote;
}

void Session::keyTaken() {
    flush();
    keys_.pop();
    keyRead();
}

void Session::pause(double seconds) {
    flush();
    awaitKey(Now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

bool Session::awaitKey(Clock::time_point until) {
    while (keys_.empty()) {
        Clock::time_point now = Now();
        if (now >= until)
            return false;
        // One past the deadline: a look that ends just before it would be one look too many.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        pump(std::min(left + std::chrono::milliseconds(1), WaitSleep));
    }
    return true;
}

// The door keeps the size it was started with (it read the caller's record and the BIOS rows
// then); the host's screen model and its paging follow the caller's window.
void Session::followWindowSize() {
    ScreenSize now = connection_->size();
    if (now == size_)
        return;
    size_ = now;
    feedModel();  // what was sent before is on the old screen
    model_.resize(size_.rows, size_.columns);
    autoPause_.setRows(size_.rows);
    menu_.setScreenSize(size_.rows, size_.columns);
    log_.debug("the caller's window is now " + std::to_string(size_.columns) + "x" +
               std::to_string(size_.rows));
}

// ---- deadlines and signals -------------------------------------------------------------------

bool Session::callerGone() {
    if (!lost_.empty())
        return true;
    std::string bytes;
    try {
        connection_->read(bytes, std::chrono::milliseconds{0});
    } catch (const ConnectionLost& e) {
        lost_ = e.what();
        return true;
    }
    if (!bytes.empty())
        takeKeys(bytes);
    return false;
}

bool Session::waitGivenUp() {
    log_.flush();
    return PendingSignal() != 0 || callerGone();
}

void Session::checkSignals() {
    if (!lost_.empty())
        hangUp(lost_);
    int signo = PendingSignal();
    if (signo == 0)
        return;
    if (signo == SIGHUP)
        hangUp("SIGHUP");
    end(static_cast<ExitStatus>(ExitSignalBase + signo),
        std::string("stopped by signal ") + std::to_string(signo),
        "\n\nThe sysop ended the session.\n");
}

void Session::checkDeadlines() {
    auto now = Now();
    if (settings_.idleTimeout.count() > 0) {
        auto idle = now - lastInput_;
        auto warnBefore =
            std::min<Clock::duration>(std::chrono::seconds(60), settings_.idleTimeout / 2);
        if (idle >= settings_.idleTimeout) {
            end(ExitTimeOut, "inactivity time-out: no key for " + Minutes(settings_.idleTimeout),
                "\n\nNo key for " + Minutes(settings_.idleTimeout) + ": the session ends.\n");
        }
        if (!idleWarned_ && idle >= settings_.idleTimeout - warnBefore) {
            idleWarned_ = true;
            log_.info("inactivity warning");
            showHost("\n\nAre you still there? Without a key the session ends in " +
                     Minutes(std::chrono::duration_cast<std::chrono::seconds>(warnBefore)) + ".\n");
            flush();  // the wait it comes in has begun
        }
    }
    if (settings_.timeLimit.count() > 0) {
        auto used = now - started_;
        if (used >= settings_.timeLimit)
            end(ExitTimeOut, "time limit of " + Minutes(settings_.timeLimit) + " reached",
                "\n\nYour time is up: the session ends.\n");
        if (!limitWarned_ && used >= settings_.timeLimit - std::chrono::minutes(1)) {
            limitWarned_ = true;
            showHost("\n\nYou have one minute left.\n");
            flush();
        }
    }
}

std::optional<std::chrono::seconds> Session::timeLeft() const {
    if (settings_.timeLimit.count() == 0)
        return std::nullopt;
    auto left = settings_.timeLimit - (Now() - started_);
    return std::max(std::chrono::floor<std::chrono::seconds>(left), std::chrono::seconds(0));
}

std::optional<std::string> Session::askLine(std::string_view prompt, std::size_t maxLength) {
    showHost(prompt);
    flush();
    std::string line;
    for (;;) {
        awaitKey();
        unsigned char c = keys_.front().character;
        keys_.pop();
        keyRead();
        if (c == '\r' || c == '\n') {
            if (c == '\r' && !keys_.empty() && keys_.front().character == '\n')
                keys_.pop();
            showHost("\n");
            if (line.empty())
                return std::nullopt;
            return line;
        }
        if (c == 0x1B) {
            if (takeEscapeSequence())
                continue;  // a cursor key edits nothing here
            showHost("\n");
            return std::nullopt;
        }
        if (c == 0x08 || c == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                showHost("\b \b");
            }
        } else if (c == 0x15) {  // Ctrl-U
            while (!line.empty()) {
                line.pop_back();
                showHost("\b \b");
            }
        } else if (c >= 0x20 && c < 0x7F && line.size() < maxLength) {
            line += static_cast<char>(c);
            showHost(std::string(1, static_cast<char>(c)));
        }
    }
}

char Session::askKey(std::string_view keys) {
    std::string set(keys);
    return static_cast<char>(waitKeys(set.c_str()));
}

void Session::waitAnyKey() {
    showSkipped();
    takeAnyKey();
}

unsigned char Session::takeAnyKey() {
    flush();
    awaitKey();
    unsigned char c = keys_.front().character;
    keys_.pop();
    keyRead();
    if (c == 0x1B)
        takeEscapeSequence();
    return c;
}

void Session::keepAlive() {
    // A transfer in progress is no idle caller.
    lastInput_ = Now();
    idleWarned_ = false;
    pump(std::chrono::milliseconds(0));
}

// ---- the rest of the services ------------------------------------------------------------------

const char* Session::keepFormatted(std::string text) {
    formatted_.push_back(std::move(text));
    if (formatted_.size() > FormatBuffers)
        formatted_.pop_front();
    return formatted_.back().c_str();
}

void Session::setBoxAttribute(std::int16_t attribute) {
    boxAttribute_ = attribute;
    if (log_.enabled(LogLevel::Debug))
        log_.debug("box attribute " + std::to_string(attribute));
}

void Session::menuFunction(std::int16_t function, const char* parameters) {
    menu_.run(function, parameters ? parameters : "");
}

// ---- ending ---------------------------------------------------------------------------------

void Session::end(ExitStatus status, const std::string& why, std::string_view toCaller) {
    connection_->setWriteTimeout(FarewellTimeout);
    try {
        say(status, why, toCaller);
    } catch (const std::bad_alloc&) {
        // The terminal goes back and the node ends all the same.
    }
    connection_->restore();
    RemoveRegisteredPaths();
    log_.flush();
    ::_exit(status);
}

void Session::say(ExitStatus status, const std::string& why, std::string_view toCaller) {
    // What the door sent before goes first, also to a caller who may have hung up.
    std::string out;
    if (status != ExitHangUp) {
        // The farewell, and whatever comes after the door on this terminal, in plain colours.
        out = terminal().ansi ? "\x1b[0m" : "";
        if (!toCaller.empty())
            out += pipeline_.translate(toCaller).toCaller;
    }
    try {
        connection_->flush();
        connection_->write(out);
    } catch (const ConnectionLost&) {
    }
    log_.write(status == ExitFailed ? LogLevel::Error : LogLevel::Info,
               "session ends: " + why + " (status " + std::to_string(status) + ")");
    if (ledger_ != nullptr)
        ledger_->endSession(status, why);
    if (log_.enabled(LogLevel::Debug))
        log_.debug("heap: " + std::to_string(heap_.blocks()) + " blocks (" +
                   std::to_string(heap_.bytes()) + " bytes) still held by the door");
}

void Session::hangUp(const std::string& how) {
    end(ExitHangUp, "hang-up (" + how + ")");
}

void Session::outOfMemory() {
    reserve_.reset();
    end(ExitFailed, "out of memory", "\n\nThe host ran out of memory; the session ends.\n");
}

void Session::finish() {
    std::string reset = terminal().ansi ? "\x1b[0m" : "";
    if (connection_->terminal())
        reset += "\r\n";
    connection_->setWriteTimeout(FarewellTimeout);
    try {
        connection_->flush();
        connection_->write(reset);
    } catch (const ConnectionLost&) {
    }
    connection_->restore();
}

}  // namespace doorhost
