// The operating-system calls the program makes, under the names and with the
// signatures of the Windows kernel and C runtime it was designed for.
//
// Each program links exactly one definition of them: the backend of its
// platform (src/platform/windows forwards to kernel32 and the C runtime,
// src/platform/linux implements them), or, in the test programs, the
// simulated machine. Nothing above this layer can tell which.
//
// On Windows they have C++ linkage, so that they are symbols of the program's
// own and never meet kernel32's and the C runtime's functions of the same
// names, which the runtime's start-up code links too. Elsewhere no library
// defines these names, and they keep C linkage.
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

// What GetCurrentProcessorNumber answers where the system cannot tell on
// which processor the calling thread runs.
constexpr DWORD unknownProcessorNumber = 0xFFFFFFFF;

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

#if !defined(_WIN32)
extern "C" {
#endif

// Kernel services.
void WINAPI GetSystemInfo(SYSTEM_INFO* systemInfo);
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR affinityMask);
DWORD WINAPI ResumeThread(HANDLE thread);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// The processor the calling thread runs on at this moment (its bit position
// in the active mask), or unknownProcessorNumber.
DWORD WINAPI GetCurrentProcessorNumber(void);

// C runtime: thread start and end, and the console key read.
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine startAddress,
                         void* argument, unsigned initFlag, unsigned* threadId);
[[noreturn]] void _endthreadex(unsigned exitCode);
int _getch(void);

#if !defined(_WIN32)
}
#endif
