// The entry routine. The program takes no arguments and reads no
// environment: both are ignored.
#include <csignal>

#include "driver/driver.h"

int main(int, char**, char**)
{
#ifdef SIGPIPE
    // A reader that has gone makes the write fail with EPIPE instead of
    // killing the process in silence, so the lost report is named like any
    // other.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return RunReport();
}
