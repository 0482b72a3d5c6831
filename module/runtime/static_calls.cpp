/*
 * Runs the door's start-up and exit functions from two kinds of table. Prioritised tables are
 * rescanned before each call and the chosen entry is marked done in place, so an entry runs once;
 * hook tables are plain pointers, walked backwards at start-up and forwards at exit, with nulls
 * skipped.
 */
#include "module/runtime/static_calls.h"

namespace {

// One walk: choose by the comparison, mark before calling so that nothing runs twice, repeat.
template <typename Chooses>
void Walk(StaticCall* begin, StaticCall* end, unsigned firstBound, Chooses chooses) {
    for (;;) {
        unsigned bound = firstBound;
        StaticCall* chosen = nullptr;
        for (StaticCall* entry = begin; entry < end; ++entry) {
            if (entry->kind == StaticCallDone)
                continue;
            if (chooses(entry->priority, bound)) {
                chosen = entry;
                bound = entry->priority;
            }
        }
        if (chosen == nullptr)
            return;
        // Near and far calls differ only on a segmented machine.
        chosen->kind = StaticCallDone;
        chosen->function();
    }
}

}  // namespace

void RunStartupCalls(StaticCall* begin, StaticCall* end) {
    // The strict comparison keeps the first of equals: priorities 2, 1, 1 run as second, third,
    // first entry.
    Walk(begin, end, 256, [](unsigned priority, unsigned bound) { return priority < bound; });
}

void RunExitCalls(StaticCall* begin, StaticCall* end) {
    // Accepting equals keeps the last of them: 2, 1, 1 run as first, third, second entry, the
    // start-up order reversed.
    Walk(begin, end, 0, [](unsigned priority, unsigned bound) { return priority >= bound; });
}

void RunStartupHooks(ModuleVoidEntry* begin, ModuleVoidEntry* end) {
    for (ModuleVoidEntry* hook = end; hook != begin;) {
        --hook;
        if (*hook != nullptr)
            (*hook)();
    }
}

void RunExitHooks(ModuleVoidEntry* begin, ModuleVoidEntry* end) {
    for (ModuleVoidEntry* hook = begin; hook != end; ++hook) {
        if (*hook != nullptr)
            (*hook)();
    }
}
