// The door's classes take their own storage from the host heap: a new-expression whose
// allocation fails yields null and runs no constructor; delete frees through service 79.
#pragma once

#include <cstddef>
#include <new>

#include "module/runtime/host_services.h"

#define FILEREQ_HOST_HEAP_OBJECT                                                       \
    static void* operator new(std::size_t size) noexcept {                             \
        return size > 0xFFFF ? nullptr : HostMalloc(static_cast<std::uint16_t>(size)); \
    }                                                                                  \
    static void* operator new(std::size_t, void* where) noexcept {                     \
        return where;                                                                  \
    }                                                                                  \
    static void operator delete(void* block) noexcept {                                \
        HostFree(block);                                                               \
    }
