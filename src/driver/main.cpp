// The entry routine. The program takes no arguments and reads no
// environment: both are ignored, except a command line of exactly
// --version or --help (on Windows also /?, its own way to ask), which
// packagers' tools and users expect every installed command to answer.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

#if defined(_WIN32)
#define USAGE "Usage: coremap [--leaves | --version | --help | /?]\n"
#define SEE_ALSO "See README.txt for the report's lines.\n"
#else
#define USAGE "Usage: coremap [--leaves | --version | --help]\n"
#define SEE_ALSO "See coremap(1) for the report's lines.\n"
#endif

static const char helpText[] =
    USAGE
    "Shows how this machine's logical processors are arranged into packages,\n"
    "cores and SMT threads: what the system reports about the hardware, the\n"
    "processor's CPUID identification, and one line per processor the program\n"
    "may run on, its initial APIC ID split into package, core and SMT IDs.\n"
    "It takes no other arguments: any other command line is ignored and the\n"
    "report printed. In a terminal it waits for a key press after the report.\n"
    "\n"
    "  --leaves   split each processor's whole APIC ID by its own topology\n"
    "             leaves instead, with core types, totals and the hypervisor\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    SEE_ALSO;

static bool AsksForHelp(const char* argument)
{
#if defined(_WIN32)
    if (std::strcmp(argument, "/?") == 0) return true;
#endif
    return std::strcmp(argument, "--help") == 0;
}

// Writes an answer whole, or names its loss as a lost report is named.
static int Answer(const char* text, const char* what)
{
    PrintReport("%s", text);
    return OutputDelivered(what) ? 0 : 1;
}

int main(int argc, char** argv, char**)
{
#ifdef SIGPIPE
    // A reader that has gone makes the write fail with EPIPE instead of
    // killing the process in silence, so the lost output is named like any
    // other.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Answer("coremap " COREMAP_VERSION "\n", "version");
    if (argc == 2 && AsksForHelp(argv[1])) return Answer(helpText, "help text");
    if (argc == 2 && std::strcmp(argv[1], "--leaves") == 0) leavesRun = true;
    return RunReport();
}
