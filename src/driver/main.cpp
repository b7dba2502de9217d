// The entry routine: the command line read (options.cpp), then the run or
// one of the two answers that packagers' tools and users expect every
// installed command to give, --version and --help (on Windows also /?, its
// own way to ask). Any other argument is refused, status 2: an option
// misspelt must not pass for the run it did not ask for. The environment is
// not read.
#include <csignal>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"

#if defined(_WIN32)
#define SEE_ALSO "See README.txt for the report's lines.\n"
#else
#define SEE_ALSO "See coremap(1) for the report's lines and the JSON document.\n"
#endif

static const char helpText[] =
    "Shows how this machine's logical processors are arranged into packages,\n"
    "cores and SMT threads: what the system reports about the hardware, the\n"
    "processor's CPUID identification, and one line per processor the program\n"
    "may run on, its initial APIC ID split into package, core and SMT IDs\n"
    "(with --leaves its whole APIC ID, by the processor's own topology leaves).\n"
    "Where standard input and standard output are both the terminal, it waits\n"
    "for a key press after the report. Any other argument is refused.\n"
    "\n";

// Writes an answer whole, or names its loss as a lost report is named.
static int Answer(const std::string& text, const char* what)
{
    PrintReport("%s", text.c_str());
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
    switch (ReadOptions(argc, argv, "coremap")) {
    case RequestRefused: return 2;
    case RequestVersion: return Answer("coremap " COREMAP_VERSION "\n", "version");
    case RequestHelp: return Answer(UsageLine("coremap", "") + helpText + OptionList() + "\n" + SEE_ALSO, "help text");
    case RequestRun: break;
    }
    return RunReport();
}
