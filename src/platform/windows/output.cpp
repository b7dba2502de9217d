// Standard output's file on Windows: its close through the C runtime, and
// the reason of a failed write. A pipe whose reader has gone fails a write
// with ERROR_NO_DATA (wine: ERROR_PIPE_NOT_CONNECTED), which the C runtime
// turns into EINVAL; it is named a broken pipe, as on other systems.
#include <cerrno>

#include "platform/platform.h"
#include "platform/windows/system_symbol.h"

int RuntimeClose(int fd) __asm__(RUNTIME_SYMBOL(_close));
DWORD WINAPI KernelGetLastError(void) __asm__(KERNEL_SYMBOL(GetLastError, 0));

constexpr DWORD errorNoData = 232;
constexpr DWORD errorPipeNotConnected = 233;

int CloseStandardOutput(void) { return RuntimeClose(1); }

int WriteErrorNumber(int runtimeErrno)
{
    const DWORD systemError = KernelGetLastError();
    if (runtimeErrno == EINVAL && (systemError == errorNoData || systemError == errorPipeNotConnected)) return EPIPE;
    return runtimeErrno;
}
