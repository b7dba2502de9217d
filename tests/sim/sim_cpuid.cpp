// CPUID on the simulated machine: the answer recorded for the processor that
// the calling thread is pinned to, zeros for a leaf with no record, and a
// real fault (an illegal instruction) on a processor recorded as faulting.
//
// The program may execute only what the table of leaves holds for that
// processor, judged by its answers here: coremap-dump records that table
// and nothing else, so a leaf outside it would replay as zeros where the
// processor answers otherwise. A recording that lacks a leaf the table
// holds answers zeros for it, as it always has. An execution outside the
// table ends the program with status 4 (an unguarded fault's is 3).
#include <cstdio>
#include <cstdlib>

#include "cpuid/cpuid.h"
#include "cpuid/leaf_table.h"
#include "sim/machine.h"

static CpuidRegistersBlock Recorded(uint32_t leaf, uint32_t subleaf, void* processor)
{
    return SimAnswer(*static_cast<const SimProcessor*>(processor), leaf, subleaf);
}

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf)
{
    const unsigned processorNumber = SimCurrentProcessor();
    SimRecord(SimCpuidExecuted, SimLeafKey(leaf, subleaf));
    const SimProcessor& processor = SimProcessorAt(SimLoadedMachine(), processorNumber);
    if (processor.faults) __builtin_trap();
    if (!LeafTableHolds(leaf, subleaf, Recorded, const_cast<SimProcessor*>(&processor))) {
        std::fprintf(stderr,
                     "simulated CPUID: leaf 0x%x subleaf 0x%x executed on processor %u, which the table of leaves "
                     "(cpuid/leaf_table.cpp) does not hold there: a recording cannot answer it\n",
                     leaf, subleaf, processorNumber);
        std::fflush(stderr);
        std::_Exit(4);
    }
    CpuidRegisters = SimAnswer(processor, leaf, subleaf);
    SimCpuidExecutedOnThread();
}
