// What the replay tools do first: the machine of their one file, FILE.dump,
// loaded for the simulated seams.
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine.h"

// True when the machine of path is loaded; on a malformed dump says so on
// standard error, under the tool's name, and returns false (the tool then
// ends with status 2).
inline bool LoadReplayedFile(const char* path, const char* tool)
{
    static SimMachine machine;
    std::string error;
    if (!LoadDumpFile(path, machine, error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return false;
    }
    LoadSimulatedMachine(machine);
    ReportUnguardedFaults(path);
    return true;
}

// The same for a command line of exactly FILE.dump; false also on another.
inline bool LoadReplayedMachine(int argc, char** argv, const char* tool)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.dump\n", tool);
        return false;
    }
    return LoadReplayedFile(argv[1], tool);
}
