// Standard output's file on Linux: its close, and the reason of a failed
// write, which errno already names as the kernel gave it.
#include <unistd.h>

#include "platform/platform.h"

extern "C" int CloseStandardOutput(void) { return close(STDOUT_FILENO); }

extern "C" int WriteErrorNumber(int runtimeErrno) { return runtimeErrno; }
