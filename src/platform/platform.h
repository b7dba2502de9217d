// The operating-system calls the program makes, under the names and with the
// signatures of the Windows kernel and C runtime it was designed for.
//
// On Windows these are the system's own functions (kernel32 and the C
// runtime); the declarations below match their calling conventions, so the
// linker binds them to the system's import libraries. On Linux the backend in
// src/platform/linux provides them. Test programs link a simulated machine
// that provides them instead; nothing above this layer can tell.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

using WORD = uint16_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;  // as wide as a pointer, like the platform's own mask
using HANDLE = void*;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Field order and widths are those of the platform's record, so that the
// Windows build can hand it to the system's GetSystemInfo as it is.
struct SYSTEM_INFO {
    DWORD dwOemId;  // overlays wProcessorArchitecture and a reserved word
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

using ThreadStartRoutine = unsigned(WINAPI*)(void* argument);

extern "C" {

// Kernel services.
void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo);
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask);
DWORD WINAPI ResumeThread(HANDLE thread);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// C runtime: thread start and end, and the console key read.
#if defined(_WIN32)
// Where the runtime's own headers came first they declared these for calls
// through the DLL's import table; here they bind to the import library's
// stubs, which test programs replace. Both reach the same functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine startAddress,
                         void* argument, unsigned initFlag, unsigned* threadId);
[[noreturn]] void _endthreadex(unsigned exitCode);
int _getch(void);
#if defined(_WIN32)
#pragma GCC diagnostic pop
#endif
}
