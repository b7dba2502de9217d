// coremap-replay FILE.dump: runs the whole program, driver, walk and worker
// threads, against a recorded machine, and prints what the program prints
// on it. The key wait returns at once.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "sim/machine.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: coremap-replay FILE.dump\n");
        return 2;
    }
    static SimMachine machine;
    std::string error;
    if (!LoadDumpFile(argv[1], machine, error)) {
        std::fprintf(stderr, "coremap-replay: %s\n", error.c_str());
        return 2;
    }
    LoadSimulatedMachine(machine);
    ReportUnguardedFaults(argv[1]);
    return RunReport();
}
