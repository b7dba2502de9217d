// coremap-replay [OPTIONS] FILE.dump: runs the whole program, driver, walk
// and worker threads, against a recorded machine, and prints what the
// program prints on it, with the program's own options and its own end: a
// report that cannot be written whole is named, status 1. The recorded
// machine's report is for reading elsewhere: its standard streams are no
// terminal, so there is no key wait and no prompt for one.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/options.h"
#include "driver/report.h"
#include "replay/load_machine.h"

static const char tool[] = "coremap-replay";

static int Answer(const std::string& text, const char* what)
{
    PrintReport("%s", text.c_str());
    return OutputDelivered(what) ? 0 : 1;
}

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that has gone fails the write, named as the program names it
#endif
    std::vector<const char*> files;
    switch (ReadOptions(argc, argv, tool, &files, "FILE.dump")) {
    case RequestRefused: return 2;
    case RequestVersion: return Answer(std::string(tool) + " " COREMAP_VERSION "\n", "version");
    case RequestHelp:
        return Answer(UsageLine(tool, "FILE.dump") +
                          "Runs coremap on the machine recorded in FILE.dump (by coremap-dump) and\n"
                          "prints what coremap prints there, with coremap's options.\n\n" +
                          OptionList(),
                      "help text");
    case RequestRun: break;
    }
    if (files.size() != 1) {
        std::fprintf(stderr, "%s: %s\n%s", tool, files.empty() ? "no FILE.dump given" : "one FILE.dump at a time",
                     UsageLine(tool, "FILE.dump").c_str());
        return 2;
    }
    if (!LoadReplayedFile(files[0], tool)) return 2;
    SimStandardStreamsOnTerminal(false, false);
    return RunReport();
}
