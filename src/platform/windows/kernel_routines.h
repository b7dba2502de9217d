// kernel32's routines that not every Windows the programs run on has: looked
// up at start rather than imported, since an import that the system lacks
// keeps a program from starting at all.
#pragma once

#include "platform/platform.h"

// The untyped form of a looked-up routine; each caller casts it to its own.
using KernelRoutine = void(WINAPI*)(void);

// kernel32's routine of that name, or nullptr where this Windows lacks it.
KernelRoutine LookUpKernelRoutine(const char* name);

// The routine as the type the caller declares for it.
template <typename Routine>
Routine LookUpKernel(const char* name)
{
    return reinterpret_cast<Routine>(LookUpKernelRoutine(name));
}

// GetCurrentProcessorNumberEx where only the older GetCurrentProcessorNumber
// is there: the system has one group, and a number the older call could not
// tell (unknownProcessorNumber) is the unknown group.
PROCESSOR_NUMBER ProcessorNumberInOneGroup(DWORD number);
