// Printing the report: every line through one call that keeps the reason
// of the first print that failed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "driver/driver.h"

// The errno of the first print of the report that failed; 0 while none has.
// Kept for the end of the run, since later calls overwrite errno.
static int firstPrintFailure;

void PrintReport(const char* format, ...)
{
    const bool failedBefore = std::ferror(stdout) != 0;
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const int printed = std::vprintf(format, arguments);
    va_end(arguments);
    // Some C runtimes return the count even when the write failed; the
    // stream's error flag tells in every one.
    const bool failedHere = printed < 0 || (!failedBefore && std::ferror(stdout));
    if (failedHere && firstPrintFailure == 0 && errno != 0) firstPrintFailure = errno;
}

int FirstPrintFailure() { return firstPrintFailure; }
