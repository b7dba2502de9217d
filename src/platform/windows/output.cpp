// Standard output's file on Windows: its close through the C runtime, and
// the reason of a failed write (write_error.h).
#include "platform/platform.h"
#include "platform/windows/system_symbol.h"
#include "platform/windows/write_error.h"

int RuntimeClose(int fd) __asm__(RUNTIME_SYMBOL(_close));
DWORD WINAPI KernelGetLastError(void) __asm__(KERNEL_SYMBOL(GetLastError, 0));

int CloseStandardOutput(void) { return RuntimeClose(1); }

int WriteErrorNumber(int runtimeErrno) { return WindowsWriteErrorNumber(runtimeErrno, KernelGetLastError()); }
