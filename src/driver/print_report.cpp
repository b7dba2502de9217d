// Printing the report: every line through one call that keeps the reason
// of the first print that failed, and the check that all of it was
// delivered.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/report.h"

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
    if (failedHere && firstPrintFailure == 0 && errno != 0) firstPrintFailure = WriteErrorNumber(errno);
}

bool OutputDelivered(const char* what)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushFailure = !flushed && errno != 0 ? WriteErrorNumber(errno) : 0;
    if (flushed && !std::ferror(stdout)) return true;
    // A print that failed names the reason; else the flush, or else a write
    // that neither saw (the stream's error flag alone tells of it).
    const int reason = firstPrintFailure != 0 ? firstPrintFailure : flushFailure != 0 ? flushFailure : EIO;
    std::fprintf(stderr, "coremap: cannot write the %s: %s\n", what, std::strerror(reason));
    return false;
}
