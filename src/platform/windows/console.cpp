// The console on Windows: the C runtime's _getch, from the console, without
// echo; and whether a standard stream is the console. The C runtime's own
// _isatty says so of any character device, the null device among them, so
// the handle is asked for its console mode instead, which only a console
// has.
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/system_symbol.h"

int RuntimeGetch(void) __asm__(RUNTIME_SYMBOL(_getch));
intptr_t RuntimeGetOsfHandle(int fd) __asm__(RUNTIME_SYMBOL(_get_osfhandle));
BOOL WINAPI KernelGetConsoleMode(HANDLE console, DWORD* mode) __asm__(KERNEL_SYMBOL(GetConsoleMode, 8));

int _getch(void) { return RuntimeGetch(); }

int IsTerminal(int fd)
{
    const intptr_t handle = RuntimeGetOsfHandle(fd);
    if (handle == -1 || handle == -2) return 0;  // none, or no longer open
    DWORD mode;
    return KernelGetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
