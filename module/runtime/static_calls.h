// Start-up and exit tables of static calls, and the hook lists run after them.
#pragma once

#include <cstdint>

#include "module/runtime/module_header.h"

inline constexpr std::uint8_t StaticCallNear = 0;
inline constexpr std::uint8_t StaticCallFar = 1;
inline constexpr std::uint8_t StaticCallDone = 0xFF;

struct StaticCall {
    std::uint8_t kind;      // StaticCallNear, StaticCallDone, or any other value for far
    std::uint8_t priority;  // lower runs first at start-up, higher first at exit
    void (*function)();
};

// Runs every entry not yet done, lowest priority first; equal priorities in table order.
void RunStartupCalls(StaticCall* begin, StaticCall* end);
// Runs every entry not yet done, highest priority first; equal priorities in reverse order.
void RunExitCalls(StaticCall* begin, StaticCall* end);

// Start-up hooks run from the last to the first, exit hooks from the first to the last; null
// entries are skipped.
void RunStartupHooks(ModuleVoidEntry* begin, ModuleVoidEntry* end);
void RunExitHooks(ModuleVoidEntry* begin, ModuleVoidEntry* end);

// The door's own tables.
extern StaticCall StartupTable[];
extern StaticCall* const StartupTableEnd;
extern StaticCall ExitTable[];
extern StaticCall* const ExitTableEnd;
extern ModuleVoidEntry* const StartupHooks;
extern ModuleVoidEntry* const StartupHooksEnd;
extern ModuleVoidEntry* const ExitHooks;
extern ModuleVoidEntry* const ExitHooksEnd;
