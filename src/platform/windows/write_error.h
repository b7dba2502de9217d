// The reason of a failed write to a standard stream on Windows, from the C
// runtime's errno and the system's last error directly after it. A pipe
// whose reader has gone fails a write with ERROR_NO_DATA (wine:
// ERROR_PIPE_NOT_CONNECTED), which the C runtime turns into EINVAL; it is
// named a broken pipe, as on other systems.
#pragma once

#include <cerrno>

#include "platform/platform.h"

constexpr DWORD errorNoData = 232;
constexpr DWORD errorPipeNotConnected = 233;

inline int WindowsWriteErrorNumber(int runtimeErrno, DWORD systemError)
{
    if (runtimeErrno == EINVAL && (systemError == errorNoData || systemError == errorPipeNotConnected)) return EPIPE;
    return runtimeErrno;
}
