// The key read: the C runtime's _getch, from the console, without echo.
#include "platform/platform.h"
#include "platform/windows/system_symbol.h"

int RuntimeGetch(void) __asm__(RUNTIME_SYMBOL(_getch));

int _getch(void) { return RuntimeGetch(); }
