// The host's auto-pause: when output since the caller's last key would scroll a whole screen
// away, the host stops before the next line with its "-- More --", as BBS hosts do. This
// counts the lines and keeps the caller's choice at the prompt; the session shows it.
#pragma once

#include <string_view>

#include "host/screen/more_prompt.h"

namespace doorhost {

class AutoPause {
  public:
    explicit AutoPause(int rows) { setRows(rows); }
    void setRows(int rows) { rows_ = rows < 2 ? 2 : rows; }

    // Where in `text` the pause comes: the offset of the byte it goes before (npos: none).
    // The bytes before it are counted; the rest are for the next call, after the pause.
    // Once rows - 1 line feeds are out, the next line feed or visible byte pauses; colour
    // codes, controls and escape sequences do not, and a form feed starts the count again.
    std::size_t pauseAt(std::string_view text);
    // Counts `text` without a pause: the host's own text, which pages itself.
    void count(std::string_view text);
    // The caller pressed a key that was read: he has seen the screen so far, and what he chose
    // at a pause holds no longer.
    void keyRead() {
        lineFeeds_ = 0;
        choice_ = MoreChoice::Continue;
    }
    int lineFeeds() const { return lineFeeds_; }
    // His key at the pause: NonStop makes pauseAt find none, Quit makes skipping() true, until
    // the next key read.
    void chose(MoreChoice choice) { choice_ = choice; }
    bool skipping() const { return choice_ == MoreChoice::Quit; }

  private:
    enum class State { Text, Escape, Sequence };
    std::size_t scan(std::string_view text, bool pausing);

    int rows_ = 25;
    int lineFeeds_ = 0;
    MoreChoice choice_ = MoreChoice::Continue;
    State state_ = State::Text;
};

}  // namespace doorhost
