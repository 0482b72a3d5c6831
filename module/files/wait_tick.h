// The door's short pause: returns on the second change of the BIOS tick counter, so it lasts at
// least one whole tick (about 55 ms) and at most two. It sleeps; it never spins.
#pragma once

void WaitTick();
