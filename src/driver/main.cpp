// The entry routine. The program takes no arguments and reads no
// environment: both are ignored, except a command line of exactly
// --version or --help, which packagers' tools and users expect every
// installed command to answer.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

static const char helpText[] =
    "Usage: coremap [--version | --help]\n"
    "Shows how this machine's logical processors are arranged into packages,\n"
    "cores and SMT threads: what the system reports about the hardware, the\n"
    "processor's CPUID identification, and one line per processor the program\n"
    "may run on, its initial APIC ID split into package, core and SMT IDs.\n"
    "It takes no other arguments: any other command line is ignored and the\n"
    "report printed. In a terminal it waits for a key press after the report.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    "See coremap(1) for the report's lines.\n";

int main(int argc, char** argv, char**)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("coremap " COREMAP_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(helpText, stdout);
        return 0;
    }
#ifdef SIGPIPE
    // A reader that has gone makes the write fail with EPIPE instead of
    // killing the process in silence, so the lost report is named like any
    // other.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return RunReport();
}
