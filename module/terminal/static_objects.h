// Construction and destruction of the door's two static objects, run by the start-up and exit
// tables.
#pragma once

void StartKeyInput();
void StartAnsi();
void StopKeyInput();
void StopAnsi();
