// The one place where the program executes the CPUID instruction.
#include "cpuid/cpuid.h"

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf)
{
    uint32_t eax, ebx, ecx, edx;
    __asm__ __volatile__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(leaf), "c"(subleaf));
    CpuidRegisters.eax = eax;
    CpuidRegisters.ebx = ebx;
    CpuidRegisters.ecx = ecx;
    CpuidRegisters.edx = edx;
}
