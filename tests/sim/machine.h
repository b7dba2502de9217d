// A simulated machine: what the operating system reports about it and what
// CPUID answers on each of its logical processors, read from a dump file.
// The simulated seams (sim_cpuid.cpp, sim_platform.cpp) answer the program
// from the machine loaded here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cpuid/cpuid.h"

// Processor numbers run from 0 to simMaxProcessors - 1: on Linux the
// kernel's number, on Windows the number across groups (ProcessorNumberOf).
constexpr unsigned simMaxProcessors = 65536;

struct SimProcessor {
    bool recorded;  // the dump has a section for it
    bool faults;    // every CPUID execution on it faults
    bool unreachable;  // no thread can be pinned to it
    bool moves;        // a thread pinned to it runs on processor movedTo instead
    uint32_t movedTo;
    std::map<uint64_t, CpuidRegistersBlock> leaves;  // key: leaf << 32 | subleaf
};

// A NUMA node as the operating system described it ('node' statement).
struct SimNode {
    uint32_t node;
    std::vector<uint64_t> processors;  // words by group, as the mask
    bool memoryKnown;
    uint64_t memory;                  // bytes
    std::vector<uint32_t> distances;  // to each node, lowest first; empty where not recorded
};

// A cache as the operating system described it ('oscache' statement), in
// the fields of its cache records. (This header stays clear of the platform
// layer's, which a file with the system's own headers cannot take.)
struct SimCache {
    uint8_t level;
    uint8_t type;  // the records' PROCESSOR_CACHE_TYPE: 0 unified, 1 instruction, 2 data, 3 trace
    uint8_t ways;  // 255 for fully associative
    uint16_t line;
    uint32_t size;
    std::vector<uint64_t> processors;
};

struct SimMachine {
    std::string name;
    uint32_t oemId;
    uint32_t numberOfProcessors;
    uint32_t pageSize;
    uint32_t processorType;
    // Word g is the mask of group g, its bits the processors that group
    // numbers; no words past the highest set bit.
    std::vector<uint64_t> activeMask;
    // By processor number, up to the highest with a section or a mask bit.
    std::vector<SimProcessor> processors;
    // The operating system's nodes, by ascending number, and its caches, in
    // the recording's order; empty where the recording has none, and the
    // simulated system then gives none.
    std::vector<SimNode> nodes;
    std::vector<SimCache> osCaches;
};

// Whether processor n is in the machine's active mask.
bool SimInMask(const SimMachine& machine, unsigned n);

// Processor n as the dump has it: a processor past the recorded ones has no
// section, as an empty one.
inline const SimProcessor& SimProcessorAt(const SimMachine& machine, unsigned n)
{
    static const SimProcessor none{};
    return n < machine.processors.size() ? machine.processors[n] : none;
}

// The mask of group g.
inline uint64_t SimGroupMask(const SimMachine& machine, unsigned group)
{
    return group < machine.activeMask.size() ? machine.activeMask[group] : 0;
}

inline uint64_t SimLeafKey(uint32_t leaf, uint32_t subleaf) { return uint64_t(leaf) << 32 | subleaf; }

// What CPUID answers on processor for a leaf and subleaf: the recorded
// registers, or zeros where nothing is recorded.
inline CpuidRegistersBlock SimAnswer(const SimProcessor& processor, uint32_t leaf, uint32_t subleaf)
{
    const auto found = processor.leaves.find(SimLeafKey(leaf, subleaf));
    return found == processor.leaves.end() ? CpuidRegistersBlock{} : found->second;
}

// Reads a dump. On a malformed one returns false, with error saying
// "FILE:LINE: what is wrong" (or "FILE: what is wrong" for a file that
// cannot be read at all), and leaves machine unusable.
bool ParseDump(const std::string& text, const std::string& fileName, SimMachine& machine, std::string& error);
bool LoadDumpFile(const std::string& path, SimMachine& machine, std::string& error);

// Makes machine the one the simulated seams answer from, and clears the
// event log and the injected failures. It starts a new run: the ended
// threads of the previous run are freed, and their handles are no longer
// valid.
void LoadSimulatedMachine(const SimMachine& machine);

// What the simulated seams saw, in order. Each event notes how many bytes
// standard output held when it happened (when standard output is a file),
// so that tests can place printed lines among thread events.
enum SimEventKind {
    SimThreadStarted,
    SimThreadStartFailed,
    SimThreadPinned,       // by SetThreadAffinityMask, to the mask in value
    SimThreadGroupPinned,  // by SetThreadGroupAffinity, to processor value
    SimThreadResumed,
    SimThreadRunning,  // the start routine is about to run
    SimThreadEnded,
    SimWaitBegan,
    SimWaitEnded,
    SimCpuidExecuted,
    SimKeyRead,
    SimOutputClosed,  // standard output's file
};

struct SimEvent {
    SimEventKind kind;
    unsigned thread;     // 1.. for started threads, 0 for the main thread
    unsigned processor;  // the simulated processor the thread runs on
    uint64_t value;      // the mask pinned to, the exit code, or the CPUID leaf << 32 | subleaf
    long outputBytes;    // bytes written to standard output so far, -1 if unknown
};

std::vector<SimEvent> SimEvents();

// How many events of one kind the log holds.
inline unsigned CountEvents(const std::vector<SimEvent>& events, SimEventKind kind)
{
    unsigned count = 0;
    for (const SimEvent& event : events) count += event.kind == kind;
    return count;
}

// The next thread starts whose ordinal (0 for the first) is in this set fail.
void SimFailThreadStarts(const std::vector<unsigned>& ordinals);

// From now until the next machine is loaded, a thread pinned to processor
// from runs on processor to once it has executed CPUID executions times, as
// when its processor goes offline while it reads.
void SimMoveAfterCpuid(unsigned from, unsigned executions, unsigned to);

// From now until the next machine is loaded, GetCurrentProcessorNumber and
// GetCurrentProcessorNumberEx answer that the system cannot tell where the
// caller runs (unknownProcessorNumber, unknownProcessorGroup), as a Linux
// whose sched_getcpu fails does, or a Windows without the calls.
void SimProcessorNumberUnknown();

// From now until the next machine is loaded, IsTerminal answers of standard
// input and standard output as given: whether each is the terminal. A
// machine loaded starts with both on the terminal.
void SimStandardStreamsOnTerminal(bool input, bool output);

// The simulated processor that answers CPUID on the calling thread.
unsigned SimCurrentProcessor();

// Called by the simulated CPUID after each execution.
void SimCpuidExecutedOnThread();

// Records an event (used by both simulated seams).
void SimRecord(SimEventKind kind, uint64_t value);

// Reports a fault that no guard caught, naming the processor, and exits
// non-zero. Installed by the replay tool; one definition per platform.
void ReportUnguardedFaults(const char* dumpPath);

// The machine loaded last.
const SimMachine& SimLoadedMachine();
