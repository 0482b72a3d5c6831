// Construction and destruction of the door's two static objects, run by the start-up and exit
// tables.
#pragma once

// Builds keyInput with queues of 64 keys.
void StartKeyInput();
// Builds ansi, auto-flush on.
void StartAnsi();
// Destroy without freeing the objects' own storage; ansi sends nothing it holds.
void StopKeyInput();
void StopAnsi();
