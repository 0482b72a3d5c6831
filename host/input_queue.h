// The one queue of keys from the caller: service 179 peeks at its front, 211 takes it and
// 187 says whether it came from the remote caller (and so goes through the door's decoder).
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace doorhost {

struct QueuedKey {
    std::uint8_t character;
    bool remote;
};

class InputQueue {
  public:
    void push(std::string_view bytes, bool remote) {
        for (char c : bytes) keys_.push_back({static_cast<std::uint8_t>(c), remote});
    }
    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }
    const QueuedKey& front() const { return keys_.front(); }
    void pop() {
        if (!keys_.empty())
            keys_.pop_front();
    }

  private:
    std::deque<QueuedKey> keys_;
};

}  // namespace doorhost
