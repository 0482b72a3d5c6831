// For tests: a caller channel that records what was shown and logged and answers from a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/transfers/transfer.h"

namespace doorhost::testing {

class FakeChannel : public CallerChannel {
  public:
    void show(std::string_view text) override { shown += text; }
    void keepAlive() override {}
    void note(std::string_view event) override { notes.emplace_back(event); }
    void debugNote(std::string_view event) override { debugNotes.emplace_back(event); }
    std::optional<std::string> askLine(std::string_view prompt, std::size_t) override {
        shown += prompt;
        if (lines.empty())
            return std::nullopt;
        std::optional<std::string> line = lines.front();
        lines.pop_front();
        return line;
    }
    char askKey(std::string_view set) override {
        if (keys.empty()) {
            ADD_FAILURE() << "asked for a key the script does not have";
            return set.empty() ? '\0' : set[0];
        }
        char key = keys[0];
        keys.erase(0, 1);
        if (onKey)
            onKey(key);
        EXPECT_NE(set.find(key), std::string_view::npos) << key;
        return key;
    }

    void waitAnyKey() override {
        if (keys.empty()) {
            ADD_FAILURE() << "waited for a key the script does not have";
            return;
        }
        char key = keys[0];
        keys.erase(0, 1);
        if (onKey)
            onKey(key);
    }

    std::optional<std::chrono::seconds> timeLeft() const override { return time; }

    std::string shown;
    std::vector<std::string> notes;
    std::vector<std::string> debugNotes;
    std::optional<std::chrono::seconds> time;
    std::deque<std::optional<std::string>> lines;
    std::string keys;
    // Runs as each key is taken: the time a caller spends before he answers can pass here.
    std::function<void(char)> onKey;
};

}  // namespace doorhost::testing
