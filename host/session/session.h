// One caller's session on one node: the connection, what the door sees of the host (output
// pipeline, screen model, key queue, heap, host buffers, menu functions) and the ways a
// session ends. The service functions reach it through Session::current().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/config/settings.h"
#include "host/connections/connection.h"
#include "host/ledger/ledger.h"
#include "host/node/exit_status.h"
#include "host/node/node_log.h"
#include "host/request/dos_path.h"
#include "host/request/file_areas.h"
#include "host/request/menu_functions.h"
#include "host/screen/auto_pause.h"
#include "host/screen/output_pipeline.h"
#include "host/screen/screen_model.h"
#include "host/session/door_heap.h"
#include "host/session/input_queue.h"
#include "host/transfers/transfer.h"

namespace doorhost {

class Session final : public CallerChannel {
  public:
    // Its time is the host clock's (host/base/clock.h).
    using Clock = std::chrono::steady_clock;
    // Sleep of an empty poll of service 179 while the caller is busy: keys or output came in
    // the last ActiveSpell. It sets how finely the door's own tick waits (55 ms a tick, two
    // for the rest of a key sequence) are met. A key ends any sleep at once.
    static constexpr std::chrono::milliseconds PollSleep{10};
    static constexpr std::chrono::milliseconds ActiveSpell{150};
    // ... and once he is not, so that a node at a prompt wakes twice a second.
    static constexpr std::chrono::milliseconds IdlePollSleep{500};
    // Longest sleep of a key wait (133) before it looks at its deadlines again.
    static constexpr std::chrono::milliseconds WaitSleep{500};
    // Most bytes one look at the caller's line takes in, so a flood cannot hold the node.
    static constexpr std::size_t MaxReadAhead = 64 * 1024;

    // `ledger` (null: none) outlives the session; its end is recorded there.
    Session(const Settings& settings, std::unique_ptr<Connection> connection,
            std::unique_ptr<Transfer> transfer, CallerTerminal terminal, NodeLog& log,
            Ledger* ledger = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session& current();

    // How long the charset probe waits for the caller's terminal to answer.
    static constexpr std::chrono::milliseconds ProbeWait{500};

    // ---- output (27) and the screen model (52)
    // The door's text, with the host's auto-pause when it would scroll a screen away unseen.
    // It is held until the door waits for a key (or a good deal of it is held).
    void print(std::string_view doorText);
    // Writes what is held. Ends the session on a hang-up.
    void flush();
    // Before the door starts, when neither an option nor the drop file told the charset: the
    // caller's terminal type, else the cursor probe for an ANSI caller, else CP437.
    void findCharset();
    // Up to all the output so far.
    const ScreenModel& model();
    CallerTerminal terminal() const { return pipeline_.terminal(); }
    ScreenSize screenSize() const { return size_; }

    // ---- keys (133, 179, 187, 211)
    std::int16_t waitKeys(const char* set);
    std::int16_t pollKey();
    bool keyIsRemote() const;
    void keyTaken();
    // Waits until a key is pending or `seconds` passed; the key stays for the door.
    void pause(double seconds);
    // Before the door's first screen: what the host has to tell the caller (his last batch
    // was cut), with a pause to read it.
    void beforeTheDoor();

    // ---- heap (79, 80, 81), host buffers (128), box attribute (130), menu functions (131)
    DoorHeap& heap() { return heap_; }
    const char* keepFormatted(std::string text);
    void setBoxAttribute(std::int16_t attribute);
    void menuFunction(std::int16_t function, const char* parameters);

    NodeLog& log() { return log_; }
    // A look at the line from inside another wait (the ledger's lock): true once the caller
    // has hung up, which the session's next wait acts on; keys that came are kept.
    bool callerGone();
    // Asked during a wait for another node's lock (the ledger's, the area index's): true ends
    // the wait at once, for a hang-up or a signal; the log's held lines are written first, so
    // they reach it while the wait lasts.
    bool waitGivenUp();

    // ---- ending: log, put the terminal back, _exit; never returns into the door's frames
    [[noreturn]] void end(ExitStatus status, const std::string& why,
                          std::string_view toCaller = {});
    [[noreturn]] void hangUp(const std::string& how);
    // std::bad_alloc in the host: the log and the caller are told, as far as memory allows.
    [[noreturn]] void outOfMemory();
    // The normal end, after the door's exit entry: the caller's colours back to normal.
    void finish();

    // ---- CallerChannel
    void show(std::string_view text) override { showHost(text); }
    void keepAlive() override;
    void note(std::string_view event) override { log_.info(event); }
    void debugNote(std::string_view event) override { log_.debug(event); }
    std::optional<std::string> askLine(std::string_view prompt, std::size_t maxLength) override;
    char askKey(std::string_view keys) override;
    std::optional<std::chrono::seconds> timeLeft() const override;
    void waitAnyKey() override;

  private:
    // The session's transfer, which writes what is held before it starts: the program's bytes
    // go to the caller straight, so the host's own lines go out as they come while it runs.
    class TransferGate final : public Transfer {
      public:
        TransferGate(Session& session, Transfer& transfer)
            : session_(session), transfer_(transfer) {}
        std::string_view name() const override { return transfer_.name(); }
        SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel& channel) override;
        ReceiveResult receive(const std::filesystem::path& intoDir, std::uint64_t maxBytes,
                              CallerChannel& channel) override;

      private:
        class Open;
        Session& session_;
        Transfer& transfer_;
    };

    void output(std::string_view text);
    void feedModel();
    std::chrono::milliseconds pollSleep() const;
    void showHost(std::string_view text);
    void morePause();
    // What the door prints after Q at a pause: only its last, unfinished line is kept, the
    // prompt it waits at, and shown when it waits.
    void skip(std::string_view doorText);
    void showSkipped();
    // The caller's key was taken: the screen so far is seen, a choice at a pause is over.
    void keyRead();
    // The line's negotiation since the last look, to the log at debug level.
    void logNegotiation();
    unsigned char takeAnyKey();
    // The farewell and the log line of end().
    void say(ExitStatus status, const std::string& why, std::string_view toCaller);
    void pump(std::chrono::milliseconds wait);
    // Looks at the line until a key is pending or `until` passes, the deadlines at least every
    // WaitSleep; false when no key came.
    bool awaitKey(Clock::time_point until = Clock::time_point::max());
    void takeKeys(std::string_view bytes);
    void checkSignals();
    void checkDeadlines();
    void followWindowSize();
    bool takeEscapeSequence();

    Settings settings_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Transfer> transfer_;
    TransferGate transferGate_;
    NodeLog& log_;
    Ledger* ledger_;
    ScreenSize size_;
    OutputPipeline pipeline_;
    ScreenModel model_;
    // What the caller has been sent and the model not yet read, in the model's form.
    std::string modelHeld_;
    std::string toCaller_;       // one text's bytes for the caller, its buffer kept between texts
    bool writeThrough_ = false;  // while a transfer runs
    AutoPause autoPause_;
    std::string skippedTail_;
    InputQueue keys_;
    DoorHeap heap_;
    std::deque<std::string> formatted_;
    DosPathResolver paths_;
    FileAreas areas_;
    MenuFunctions menu_;
    std::int16_t boxAttribute_ = 0;

    std::unique_ptr<char[]> reserve_;  // given back when memory runs out, for the last words

    Clock::time_point started_;
    Clock::time_point lastInput_;
    Clock::time_point lastActivity_;  // a key or output
    bool idleWarned_ = false;
    bool limitWarned_ = false;
    bool floodLogged_ = false;
    std::string lost_;  // how the line was lost, seen by callerGone()
};

}  // namespace doorhost
