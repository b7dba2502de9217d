// NUMA nodes on Windows: kernel32's node calls, where this Windows has them.
// The system keeps no distances between nodes that a program can read.
#include "platform/platform.h"
#include "platform/windows/kernel_routines.h"

using HighestNodeRoutine = BOOL(WINAPI*)(ULONG*);
using NodeMaskRoutine = BOOL(WINAPI*)(USHORT, GROUP_AFFINITY*);
using NodeMemoryRoutine = BOOL(WINAPI*)(USHORT, ULONGLONG*);

static const HighestNodeRoutine kernelGetNumaHighestNodeNumber =
    LookUpKernel<HighestNodeRoutine>("GetNumaHighestNodeNumber");
static const NodeMaskRoutine kernelGetNumaNodeProcessorMaskEx =
    LookUpKernel<NodeMaskRoutine>("GetNumaNodeProcessorMaskEx");
static const NodeMemoryRoutine kernelGetNumaAvailableMemoryNodeEx =
    LookUpKernel<NodeMemoryRoutine>("GetNumaAvailableMemoryNodeEx");

BOOL WINAPI GetNumaHighestNodeNumber(ULONG* highestNodeNumber)
{
    return kernelGetNumaHighestNodeNumber ? kernelGetNumaHighestNodeNumber(highestNodeNumber) : 0;
}

BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT node, GROUP_AFFINITY* processorMask)
{
    return kernelGetNumaNodeProcessorMaskEx ? kernelGetNumaNodeProcessorMaskEx(node, processorMask) : 0;
}

BOOL WINAPI GetNumaAvailableMemoryNodeEx(USHORT node, ULONGLONG* availableBytes)
{
    return kernelGetNumaAvailableMemoryNodeEx ? kernelGetNumaAvailableMemoryNodeEx(node, availableBytes) : 0;
}

BOOL NumaNodeDistances(USHORT, DWORD*, DWORD* count)
{
    if (count) *count = 0;
    return 0;
}

// The calls pass on the system's answers, whose reasons the system keeps.
const char* NodesAndCachesProblem(void) { return nullptr; }

const char* NoNodesReason(void) { return "none reported by the system"; }
