// What the replay tools do first: the machine of their one argument,
// FILE.dump, loaded for the simulated seams.
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine.h"

// True when the machine is loaded; on a wrong command line or a malformed
// dump says so on standard error, under the tool's name, and returns false
// (the tool then ends with status 2).
inline bool LoadReplayedMachine(int argc, char** argv, const char* tool)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.dump\n", tool);
        return false;
    }
    static SimMachine machine;
    std::string error;
    if (!LoadDumpFile(argv[1], machine, error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return false;
    }
    LoadSimulatedMachine(machine);
    ReportUnguardedFaults(argv[1]);
    return true;
}
