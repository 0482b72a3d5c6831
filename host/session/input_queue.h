// The one queue of keys from the caller: service 179 peeks at its front, 211 takes it and
// 187 says whether it came from the remote caller (and so goes through the door's decoder).
#pragma once

#include <cstddef>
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
    // A few hundred keys of type-ahead, as a BBS host keeps: a caller who floods the node
    // has his latest keys taken, not every one he ever sent.
    static constexpr std::size_t DefaultCapacity = 256;

    explicit InputQueue(std::size_t capacity = DefaultCapacity) : capacity_(capacity) {}

    // Returns how many of the oldest keys had to go to make room.
    std::size_t push(std::string_view bytes, bool remote) {
        std::size_t dropped = 0;
        if (bytes.size() >= capacity_) {
            dropped = keys_.size() + bytes.size() - capacity_;
            keys_.clear();
            bytes.remove_prefix(bytes.size() - capacity_);
        } else if (keys_.size() + bytes.size() > capacity_) {
            dropped = keys_.size() + bytes.size() - capacity_;
            keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(dropped));
        }
        for (char c : bytes) keys_.push_back({static_cast<std::uint8_t>(c), remote});
        return dropped;
    }
    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }
    const QueuedKey& front() const { return keys_.front(); }
    void pop() {
        if (!keys_.empty())
            keys_.pop_front();
    }

  private:
    std::size_t capacity_;
    std::deque<QueuedKey> keys_;
};

}  // namespace doorhost
