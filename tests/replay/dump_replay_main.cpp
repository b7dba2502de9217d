// coremap-dump-replay FILE.dump: the recorder, coremap-dump, run against a
// recorded machine: prints the recording it makes there.
#include <cstdio>
#include <string>

#include "sim/machine.h"

// The recorder's own entry routine, under another name in this program.
int RecordMachine(int argc, char** argv);

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: coremap-dump-replay FILE.dump\n");
        return 2;
    }
    static SimMachine machine;
    std::string error;
    if (!LoadDumpFile(argv[1], machine, error)) {
        std::fprintf(stderr, "coremap-dump-replay: %s\n", error.c_str());
        return 2;
    }
    LoadSimulatedMachine(machine);
    ReportUnguardedFaults(argv[1]);
    char* recorderArguments[] = {argv[0], nullptr};
    return RecordMachine(1, recorderArguments);
}
