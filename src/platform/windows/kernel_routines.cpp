// Looking up kernel32's routines by name.
#include "platform/windows/kernel_routines.h"

#include "platform/windows/system_symbol.h"

// Finds kernel32 among the modules already loaded and asks it for the named export's address.
HANDLE WINAPI KernelGetModuleHandleA(const char* moduleName) __asm__(KERNEL_SYMBOL(GetModuleHandleA, 4));
KernelRoutine WINAPI KernelGetProcAddress(HANDLE module, const char* procName)
    __asm__(KERNEL_SYMBOL(GetProcAddress, 8));

KernelRoutine LookUpKernelRoutine(const char* name)
{
    // GetModuleHandleA adds no reference to the module, so nothing is released here.
    const HANDLE kernel32 = KernelGetModuleHandleA("kernel32.dll");
    return kernel32 ? KernelGetProcAddress(kernel32, name) : nullptr;
}
