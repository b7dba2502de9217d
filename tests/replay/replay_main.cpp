// coremap-replay FILE.dump: runs the whole program, driver, walk and worker
// threads, against a recorded machine, and prints what the program prints
// on it. The key wait returns at once.
#include "driver/driver.h"
#include "replay/load_machine.h"

int main(int argc, char** argv)
{
    if (!LoadReplayedMachine(argc, argv, "coremap-replay")) return 2;
    return RunReport();
}
