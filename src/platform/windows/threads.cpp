// The worker threads: started and ended through the C runtime, pinned,
// resumed and awaited through kernel32.
#include "platform/platform.h"
#include "platform/windows/kernel_routines.h"
#include "platform/windows/system_symbol.h"

// Passes the program's thread calls on to the C runtime and kernel32 in two ways. Routines that
// are imported are declared under a second name bound to the system's link name, since a wrapper
// that called its own name would only call itself. The others are looked up into static pointers
// that may be null, and their wrappers then answer with failure or an unknown processor.
// GetCurrentProcessorNumberEx steps down through both: the newer routine, then the older one's
// number placed in a single group.
uintptr_t RuntimeBeginThreadEx(void* security, unsigned stackSize, ThreadStartRoutine startAddress,
                                      void* argument, unsigned initFlag, unsigned* threadId)
    __asm__(RUNTIME_SYMBOL(_beginthreadex));
[[noreturn]] void RuntimeEndThreadEx(unsigned exitCode) __asm__(RUNTIME_SYMBOL(_endthreadex));
// The 8 is the bytes of two 4-byte arguments on 32-bit x86, giving _SetThreadAffinityMask@8; a
// count that does not match the parameters names a symbol that kernel32's import library lacks.
DWORD_PTR WINAPI KernelSetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
    __asm__(KERNEL_SYMBOL(SetThreadAffinityMask, 8));
DWORD WINAPI KernelResumeThread(HANDLE thread) __asm__(KERNEL_SYMBOL(ResumeThread, 4));
DWORD WINAPI KernelWaitForSingleObject(HANDLE handle, DWORD milliseconds)
    __asm__(KERNEL_SYMBOL(WaitForSingleObject, 8));

HANDLE WINAPI KernelGetCurrentThread(void) __asm__(KERNEL_SYMBOL(GetCurrentThread, 0));

// Not on every Windows that the programs run on (the group calls came after
// GetCurrentProcessorNumber), so looked up rather than imported.
using ProcessorNumberRoutine = DWORD(WINAPI*)(void);
using ProcessorNumberExRoutine = void(WINAPI*)(PROCESSOR_NUMBER*);
using GroupAffinityRoutine = BOOL(WINAPI*)(HANDLE, GROUP_AFFINITY*);
using SetGroupAffinityRoutine = BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, GROUP_AFFINITY*);

// These pointers are filled during static initialization and are null before it, so a call from
// another file's initializer may get the fallback answer.
static const ProcessorNumberRoutine kernelGetCurrentProcessorNumber =
    LookUpKernel<ProcessorNumberRoutine>("GetCurrentProcessorNumber");
static const ProcessorNumberExRoutine kernelGetCurrentProcessorNumberEx =
    LookUpKernel<ProcessorNumberExRoutine>("GetCurrentProcessorNumberEx");
static const GroupAffinityRoutine kernelGetThreadGroupAffinity =
    LookUpKernel<GroupAffinityRoutine>("GetThreadGroupAffinity");
static const SetGroupAffinityRoutine kernelSetThreadGroupAffinity =
    LookUpKernel<SetGroupAffinityRoutine>("SetThreadGroupAffinity");

// Returns 0 on failure; otherwise the handle is the caller's to close, as ending the thread does
// not close it.
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine startAddress, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    return RuntimeBeginThreadEx(security, stackSize, startAddress, argument, initFlag, threadId);
}

void _endthreadex(unsigned exitCode) { RuntimeEndThreadEx(exitCode); }

// The mask counts within the thread's current group, so moving a thread to another group takes
// SetThreadGroupAffinity. The result is the previous mask, or 0 on failure.
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
{
    return KernelSetThreadAffinityMask(thread, affinityMask);
}

DWORD WINAPI ResumeThread(HANDLE thread) { return KernelResumeThread(thread); }

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return KernelWaitForSingleObject(handle, milliseconds);
}

DWORD WINAPI GetCurrentProcessorNumber(void)
{
    return kernelGetCurrentProcessorNumber ? kernelGetCurrentProcessorNumber() : unknownProcessorNumber;
}

// The result is a pseudo handle that means whichever thread uses it, so it cannot name this thread
// to another one.
HANDLE WINAPI GetCurrentThread(void) { return KernelGetCurrentThread(); }

BOOL WINAPI GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* groupAffinity)
{
    // Where the routine is lacking, groupAffinity is left unwritten, so callers must test the
    // result before reading it.
    return kernelGetThreadGroupAffinity ? kernelGetThreadGroupAffinity(thread, groupAffinity) : 0;
}

BOOL WINAPI SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* groupAffinity,
                                   GROUP_AFFINITY* previousGroupAffinity)
{
    return kernelSetThreadGroupAffinity ? kernelSetThreadGroupAffinity(thread, groupAffinity, previousGroupAffinity)
                                        : 0;
}

PROCESSOR_NUMBER ProcessorNumberInOneGroup(DWORD number)
{
    PROCESSOR_NUMBER processorNumber = {};
    // Number 37 gives group 0, number 37. The unknown number is cut to a byte below and could look
    // like a real one, so only the group tells that it is unknown.
    if (number == unknownProcessorNumber) processorNumber.Group = unknownProcessorGroup;
    processorNumber.Number = BYTE(number);
    return processorNumber;
}

void WINAPI GetCurrentProcessorNumberEx(PROCESSOR_NUMBER* processorNumber)
{
    if (kernelGetCurrentProcessorNumberEx) {
        kernelGetCurrentProcessorNumberEx(processorNumber);
        return;
    }
    *processorNumber = ProcessorNumberInOneGroup(GetCurrentProcessorNumber());
}
