// CPUID on the simulated machine: the answer recorded for the processor that
// the calling thread is pinned to, zeros for a leaf with no record, and a
// real fault (an illegal instruction) on a processor recorded as faulting.
#include "cpuid/cpuid.h"
#include "sim/machine.h"

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf)
{
    const unsigned processorNumber = SimCurrentProcessor();
    SimRecord(SimCpuidExecuted, SimLeafKey(leaf, subleaf));
    const SimProcessor& processor = SimProcessorAt(SimLoadedMachine(), processorNumber);
    if (processor.faults) __builtin_trap();
    CpuidRegisters = SimAnswer(processor, leaf, subleaf);
    SimCpuidExecutedOnThread();
}
