// The entry routine. The program takes no arguments and reads no
// environment: both are ignored.
#include "driver/driver.h"

int main(int, char**, char**) { return RunReport(); }
