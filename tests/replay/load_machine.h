// What the replay tools do first: the machine of their one argument,
// FILE.dump, loaded for the simulated seams.
#pragma once

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "sim/machine.h"

// True when the machine is loaded; on a wrong command line or a malformed
// dump says so on standard error, under the tool's name, and returns false
// (the tool then ends with status 2).
inline bool LoadReplayedMachine(int argc, char** argv, const char* tool)
{
    // The program's option of another split goes before the file.
    const bool leaves = argc == 3 && std::string(argv[1]) == "--leaves";
    if (argc != 2 && !leaves) {
        std::fprintf(stderr, "usage: %s [--leaves] FILE.dump\n", tool);
        return false;
    }
    leavesRun = leaves;
    const char* file = argv[argc - 1];
    static SimMachine machine;
    std::string error;
    if (!LoadDumpFile(file, machine, error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return false;
    }
    LoadSimulatedMachine(machine);
    ReportUnguardedFaults(file);
    return true;
}
