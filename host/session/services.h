// The host's routines for the door's service table, and the traps for every service this
// host lacks. The routines reach the session through Session::current().
#pragma once

#include <cstdint>

#include "module/runtime/module_header.h"

namespace doorhost {

// Fills all HostServiceCount entries.
void FillServiceTable(std::uintptr_t* table);

// For tests: the next text a service formats finds no memory (std::bad_alloc).
void FailNextFormat();

}  // namespace doorhost
