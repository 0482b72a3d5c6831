// The heap the door gets through services 80, 81 and 79: blocks of at most 16-bit sizes,
// counted so that a session can show that the door gave back all it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace doorhost {

class DoorHeap {
  public:
    DoorHeap() = default;
    ~DoorHeap();  // frees what the door left behind
    DoorHeap(const DoorHeap&) = delete;
    DoorHeap& operator=(const DoorHeap&) = delete;

    void* allocate(std::size_t size);                 // null when it cannot
    void* reallocate(void* block, std::size_t size);  // null block: allocate; size 0: free
    // False for a block this heap never gave out (or gave back already); nothing is freed then.
    bool release(void* block);

    std::size_t blocks() const { return blocks_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::size_t peakBytes() const { return peak_; }
    std::size_t allocations() const { return allocations_; }

    static constexpr std::size_t MaxBlock = 0xFFFF;

  private:
    std::unordered_map<void*, std::size_t> blocks_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    std::size_t allocations_ = 0;
};

}  // namespace doorhost
