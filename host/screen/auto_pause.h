// The host's auto-pause: when output since the caller's last key would scroll a whole screen
// away, the host stops before the next line with its "-- More --", as BBS hosts do. This
// counts the lines; the session shows the prompt.
#pragma once

#include <string_view>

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
    // The caller pressed a key that was read: he has seen the screen so far.
    void keyRead() { lineFeeds_ = 0; }
    int lineFeeds() const { return lineFeeds_; }

  private:
    enum class State { Text, Escape, Sequence };
    std::size_t scan(std::string_view text, bool pausing);

    int rows_ = 25;
    int lineFeeds_ = 0;
    State state_ = State::Text;
};

}  // namespace doorhost
