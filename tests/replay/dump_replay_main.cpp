// coremap-dump-replay FILE.dump: the recorder, coremap-dump, run against a
// recorded machine: prints the recording it makes there.
#include "replay/load_machine.h"

// The recorder's own entry routine, under another name in this program.
int RecordMachine(int argc, char** argv);

int main(int argc, char** argv)
{
    if (!LoadReplayedMachine(argc, argv, "coremap-dump-replay")) return 2;
    char* recorderArguments[] = {argv[0], nullptr};
    return RecordMachine(1, recorderArguments);
}
