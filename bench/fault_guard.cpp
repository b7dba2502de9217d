// The cost of one fault-protected region, opened and closed around a body
// that does nothing, and of one that catches a fault (an illegal
// instruction). The program opens about five regions per processor.
//
//   Windows, under wine (from the source tree, build-win made), 32-bit x86:
//     i686-w64-mingw32-g++-win32 -O2 -std=c++20 -static -Isrc -o build-win/fault-guard-bench.exe
//         bench/fault_guard.cpp src/platform/windows/fault_guard_i686.cpp
//     WINEPREFIX=$PWD/build-win/wineprefix wine build-win/fault-guard-bench.exe
//   and x64:
//     x86_64-w64-mingw32-g++-win32 -O2 -std=c++20 -static -Isrc -o build-win/fault-guard-bench64.exe
//         bench/fault_guard.cpp src/platform/windows/fault_guard_x64.cpp
//     WINEPREFIX=$PWD/build-win/wineprefix wine build-win/fault-guard-bench64.exe
//   Linux:
//     g++ -O2 -std=c++20 -Isrc -o build-bench/fault-guard-bench
//         bench/fault_guard.cpp src/platform/linux/fault_guard.cpp
//     build-bench/fault-guard-bench
//
// Prints the median over rounds of the time per region, in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/fault_guard.h"

static void Completes() {}
static void Traps() { __builtin_trap(); }

static double NanosecondsPerRegion(void (*body)(), bool completes, int regions)
{
    std::vector<double> rounds;
    for (int round = 0; round < 15; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < regions; ++i)
            if (RunFaultProtected(body) != completes) {
                std::fprintf(stderr, "region gave the wrong result\n");
                return -1;
            }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        rounds.push_back(spent.count() / regions);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

int main()
{
    std::printf("region, body completes: %.1f ns\n", NanosecondsPerRegion(Completes, true, 1000000));
    std::printf("region, body faults:    %.1f ns\n", NanosecondsPerRegion(Traps, false, 2000));
    return 0;
}
