// Standard output's file on Linux: its close, and the reason of a failed
// write, which errno already names as the kernel gave it.
#include <unistd.h>

#include "platform/platform.h"

extern "C" int _close(int fd) { return close(fd); }

extern "C" int WriteErrorNumber(int runtimeErrno) { return runtimeErrno; }
