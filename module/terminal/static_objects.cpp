#include "module/terminal/static_objects.h"

// keyInput and ansi arrive with the terminal; until then the table entries build nothing.
void StartKeyInput() {}
void StartAnsi() {}
void StopKeyInput() {}
void StopAnsi() {}
