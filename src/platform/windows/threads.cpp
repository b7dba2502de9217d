// The worker threads: started and ended through the C runtime, pinned,
// resumed and awaited through kernel32.
#include "platform/platform.h"
#include "platform/windows/system_symbol.h"

uintptr_t RuntimeBeginThreadEx(void* security, unsigned stackSize, ThreadStartRoutine startAddress,
                                      void* argument, unsigned initFlag, unsigned* threadId)
    __asm__(RUNTIME_SYMBOL(_beginthreadex));
[[noreturn]] void RuntimeEndThreadEx(unsigned exitCode) __asm__(RUNTIME_SYMBOL(_endthreadex));
DWORD_PTR WINAPI KernelSetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask)
    __asm__(KERNEL_SYMBOL(SetThreadAffinityMask, 8));
DWORD WINAPI KernelResumeThread(HANDLE thread) __asm__(KERNEL_SYMBOL(ResumeThread, 4));
DWORD WINAPI KernelWaitForSingleObject(HANDLE handle, DWORD milliseconds)
    __asm__(KERNEL_SYMBOL(WaitForSingleObject, 8));

// kernel32's GetCurrentProcessorNumber is not on every Windows that the
// 32-bit program runs on, so it is looked up at start rather than imported:
// importing it would keep the program from starting there. GetProcAddress
// is declared returning the one kind of routine it is asked for here.
using ProcessorNumberRoutine = DWORD(WINAPI*)(void);
HANDLE WINAPI KernelGetModuleHandleA(const char* moduleName) __asm__(KERNEL_SYMBOL(GetModuleHandleA, 4));
ProcessorNumberRoutine WINAPI KernelGetProcAddress(HANDLE module, const char* procName)
    __asm__(KERNEL_SYMBOL(GetProcAddress, 8));

static ProcessorNumberRoutine LookUpProcessorNumber()
{
    const HANDLE kernel32 = KernelGetModuleHandleA("kernel32.dll");
    return kernel32 ? KernelGetProcAddress(kernel32, "GetCurrentProcessorNumber") : nullptr;
}

static const ProcessorNumberRoutine kernelGetCurrentProcessorNumber = LookUpProcessorNumber();

uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine startAddress, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    return RuntimeBeginThreadEx(security, stackSize, startAddress, argument, initFlag, threadId);
}

void _endthreadex(unsigned exitCode) { RuntimeEndThreadEx(exitCode); }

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
