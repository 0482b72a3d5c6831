#include "host/session/door_heap.h"

#include <algorithm>
#include <cstdlib>

namespace doorhost {

DoorHeap::~DoorHeap() {
    for (auto& [block, size] : blocks_) std::free(block);
}

void* DoorHeap::allocate(std::size_t size) {
    if (size > MaxBlock)
        return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    blocks_.emplace(block, size);
    bytes_ += size;
    peak_ = std::max(peak_, bytes_);
    ++allocations_;
    return block;
}

void* DoorHeap::reallocate(void* block, std::size_t size) {
    if (block == nullptr)
        return allocate(size);
    auto found = blocks_.find(block);
    if (found == blocks_.end())
        return nullptr;
    if (size == 0) {
        release(block);
        return nullptr;
    }
    if (size > MaxBlock)
        return nullptr;
    void* moved = std::realloc(block, size);
    if (moved == nullptr)
        return nullptr;  // the old block stays the door's
    bytes_ = bytes_ - found->second + size;
    blocks_.erase(found);
    blocks_.emplace(moved, size);
    peak_ = std::max(peak_, bytes_);
    return moved;
}

bool DoorHeap::release(void* block) {
    auto found = blocks_.find(block);
    if (found == blocks_.end())
        return false;
    bytes_ -= found->second;
    blocks_.erase(found);
    std::free(block);
    return true;
}

}  // namespace doorhost
