// The door's static objects: the key input first, then the ANSI builder; at exit the reverse.
#include "module/runtime/static_calls.h"
#include "module/terminal/static_objects.h"

StaticCall StartupTable[] = {
    {StaticCallFar, 32, StartKeyInput},
    {StaticCallFar, 32, StartAnsi},
};
StaticCall* const StartupTableEnd = StartupTable + sizeof StartupTable / sizeof StartupTable[0];

StaticCall ExitTable[] = {
    {StaticCallFar, 32, StopKeyInput},
    {StaticCallFar, 32, StopAnsi},
};
StaticCall* const ExitTableEnd = ExitTable + sizeof ExitTable / sizeof ExitTable[0];

// The door has no hooks.
ModuleVoidEntry* const StartupHooks = nullptr;
ModuleVoidEntry* const StartupHooksEnd = nullptr;
ModuleVoidEntry* const ExitHooks = nullptr;
ModuleVoidEntry* const ExitHooksEnd = nullptr;
