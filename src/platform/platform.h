// The operating-system calls the program makes, under the names and with the
// signatures of the Windows kernel and C runtime: the program's native
// platform, whose calls every other backend answers in their terms.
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

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;
using DWORD_PTR = uintptr_t;  // as wide as a pointer, like the platform's own mask
using KAFFINITY = DWORD_PTR;  // the processors of one group, bit n for processor n
using HANDLE = void*;
using ULONG = uint32_t;  // 32 bits on Windows, on either target
using USHORT = uint16_t;
using ULONGLONG = uint64_t;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// What GetCurrentProcessorNumber answers where the system cannot tell on
// which processor the calling thread runs.
constexpr DWORD unknownProcessorNumber = 0xFFFFFFFF;
// What GetCurrentProcessorNumberEx answers as the group there.
constexpr WORD unknownProcessorGroup = 0xFFFF;

// A group holds at most 64 processors, one bit each of a 64-bit affinity
// (numbered across groups as processor_groups.h says). A 32-bit build's
// affinity names 32 processors of one group, and it sees no others.
constexpr unsigned processorsPerGroup = 64;
constexpr bool groupsVisible = sizeof(KAFFINITY) * 8 >= processorsPerGroup;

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

// One group's processors for SetThreadGroupAffinity and GetThreadGroupAffinity;
// the reserved words must be zero.
struct GROUP_AFFINITY {
    KAFFINITY Mask;
    WORD Group;
    WORD Reserved[3];
};

struct PROCESSOR_NUMBER {
    WORD Group;
    BYTE Number;  // within the group
    BYTE Reserved;
};

// GetLogicalProcessorInformationEx's records, of the relationships the
// program asks for, each kind asked for alone: the groups, each with its
// active processors; the NUMA nodes; the caches. Every record begins with its
// kind and its Size, which covers all of it, and the next record follows at
// that size (relationship_records.h reads and writes them).
enum LOGICAL_PROCESSOR_RELATIONSHIP : int { RelationNumaNode = 1, RelationCache = 2, RelationGroup = 4 };

// A group record holds as many PROCESSOR_GROUP_INFO as ActiveGroupCount says.
struct PROCESSOR_GROUP_INFO {
    BYTE MaximumProcessorCount;
    BYTE ActiveProcessorCount;
    BYTE Reserved[38];
    KAFFINITY ActiveProcessorMask;
};

struct GROUP_RELATIONSHIP {
    WORD MaximumGroupCount;
    WORD ActiveGroupCount;
    BYTE Reserved[20];
    PROCESSOR_GROUP_INFO GroupInfo[1];
};

// A node record holds GroupCount masks, one per group its processors lie in.
// Systems older than the field write 0 there and one record per group of the
// node, each with one mask.
struct NUMA_NODE_RELATIONSHIP {
    DWORD NodeNumber;
    BYTE Reserved[18];
    WORD GroupCount;
    GROUP_AFFINITY GroupMasks[1];
};

enum PROCESSOR_CACHE_TYPE : int { CacheUnified = 0, CacheInstruction = 1, CacheData = 2, CacheTrace = 3 };

// What Associativity holds for a fully associative cache.
constexpr BYTE CACHE_FULLY_ASSOCIATIVE = 0xFF;

// A cache record: one instance and the processors that share it, in
// GroupCount masks (0 on systems older than the field: one mask).
struct CACHE_RELATIONSHIP {
    BYTE Level;
    BYTE Associativity;
    WORD LineSize;
    DWORD CacheSize;  // bytes
    PROCESSOR_CACHE_TYPE Type;
    BYTE Reserved[18];
    WORD GroupCount;
    GROUP_AFFINITY GroupMasks[1];
};

struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
    LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
    DWORD Size;
    union {
        NUMA_NODE_RELATIONSHIP NumaNode;
        CACHE_RELATIONSHIP Cache;
        GROUP_RELATIONSHIP Group;
    };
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

// Processor groups: a system with one group answers 1 and its one group's
// records, and where the calls are missing the backend answers as such a
// system. A backend whose system has no groups of its own presents its
// processors as the groups their numbers fall in (processor_groups.h), and a
// thread's group as group 0, the one GetSystemInfo's mask shows.
WORD WINAPI GetActiveProcessorGroupCount(void);
// Asked with a buffer too small (or none), it fails and sets returnedLength
// to the bytes it needs.
BOOL WINAPI GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                             SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, DWORD* returnedLength);
HANDLE WINAPI GetCurrentThread(void);
BOOL WINAPI GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* groupAffinity);
BOOL WINAPI SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* groupAffinity,
                                   GROUP_AFFINITY* previousGroupAffinity);
// The group and the number within it of the processor the calling thread
// runs on; the group is unknownProcessorGroup where the system cannot tell.
void WINAPI GetCurrentProcessorNumberEx(PROCESSOR_NUMBER* processorNumber);

// NUMA nodes. A system without NUMA answers one node, 0, holding every
// processor. Where the system gives no nodes at all (the calls missing, or a
// recording without them), GetNumaHighestNodeNumber fails, and so does
// GetLogicalProcessorInformationEx for RelationNumaNode, with returnedLength
// 0. Each fails too where the system's description cannot be read whole;
// NodesAndCachesProblem then says why.
BOOL WINAPI GetNumaHighestNodeNumber(ULONG* highestNodeNumber);
// The node's processors of one group: the lowest group it has processors in
// (a node with none answers group 0 and an empty mask). The node records
// give every group of a node.
BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT node, GROUP_AFFINITY* processorMask);
// The node's memory in bytes: on Windows what is available (free) now, on
// Linux the node's total (MemTotal of its meminfo). Fails where that is not
// known.
BOOL WINAPI GetNumaAvailableMemoryNodeEx(USHORT node, ULONGLONG* availableBytes);

// The program's own: the node's distances to every node, lowest node first,
// as the firmware gives them (10 for the node itself). Asked with count too
// small (or no buffer) it fails and sets count to the entries it needs; it
// fails with count 0 where the distances are not known (always on Windows).
BOOL NumaNodeDistances(USHORT node, DWORD* distances, DWORD* count);
// Why the last node or cache call that failed could not read the system's
// description ("FILE: reason"), or nullptr where none failed so (a system
// that gives no nodes or no caches is no problem).
const char* NodesAndCachesProblem(void);
// Why the system gives no nodes where the node calls fail with no problem
// named: "none reported by the system", or "not recorded" for a recording
// without them.
const char* NoNodesReason(void);

// C runtime: thread start and end, and the console key read.
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine startAddress,
                         void* argument, unsigned initFlag, unsigned* threadId);
[[noreturn]] void _endthreadex(unsigned exitCode);
int _getch(void);
// Whether file descriptor fd (0 standard input, 1 standard output) is the
// terminal, a console that a person reads and types at: nonzero when it is.
// A file, a pipe or a device such as the null device is none.
int IsTerminal(int fd);

// Closes standard output's file (the C runtime's file 1): 0, or -1 with
// errno set.
int CloseStandardOutput(void);

// The errno value that names why a write to a standard stream failed, given
// the one the C runtime set directly after it: where the system knows
// better than the runtime's own mapping (a pipe without a reader), its
// reason.
int WriteErrorNumber(int runtimeErrno);

#if !defined(_WIN32)
}
#endif

