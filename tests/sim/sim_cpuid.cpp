// CPUID on the simulated machine: the answer recorded for the processor that
// the calling thread is pinned to, zeros for a leaf with no record, and a
// real fault (an illegal instruction) on a processor recorded as faulting.
#include "cpuid/cpuid.h"
#include "sim/machine.h"

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf)
{
    const unsigned processorNumber = SimCurrentProcessor();
    SimRecord(SimCpuidExecuted, SimLeafKey(leaf, subleaf));
    const SimProcessor& processor = SimLoadedMachine().processors[processorNumber];
    if (processor.faults) __builtin_trap();
    const auto found = processor.leaves.find(SimLeafKey(leaf, subleaf));
    const SimRegisters answer = found == processor.leaves.end() ? SimRegisters{} : found->second;
    CpuidRegisters.eax = answer.eax;
    CpuidRegisters.ebx = answer.ebx;
    CpuidRegisters.ecx = answer.ecx;
    CpuidRegisters.edx = answer.edx;
}
