#include "host/screen/auto_pause.h"

namespace doorhost {

std::size_t AutoPause::pauseAt(std::string_view text) {
    return scan(text, true);
}

void AutoPause::count(std::string_view text) {
    scan(text, false);
}

std::size_t AutoPause::scan(std::string_view text, bool pausing) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (state_) {
            case State::Escape:
                state_ = c == '[' ? State::Sequence : State::Text;
                continue;
            case State::Sequence:
                if (c >= 0x40 && c <= 0x7E)
                    state_ = State::Text;
                continue;
            case State::Text:
                break;
        }
        bool shows = c == '\n' || (c >= 0x20 && c != 0x7F);
        if (pausing && shows && lineFeeds_ >= rows_ - 1 && choice_ == MoreChoice::Continue)
            return i;
        if (c == '\n')
            ++lineFeeds_;
        else if (c == '\f')
            lineFeeds_ = 0;
        else if (c == 0x1B)
            state_ = State::Escape;
    }
    return std::string_view::npos;
}

}  // namespace doorhost
