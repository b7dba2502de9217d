// A simulated machine: what the operating system reports about it and what
// CPUID answers on each of its logical processors, read from a dump file.
// The simulated seams (sim_cpuid.cpp, sim_platform.cpp) answer the program
// from the machine loaded here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr unsigned simMaxProcessors = 64;

struct SimRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

struct SimProcessor {
    bool recorded;  // the dump has a section for it
    bool faults;    // every CPUID execution on it faults
    std::map<uint64_t, SimRegisters> leaves;  // key: leaf << 32 | subleaf
};

struct SimMachine {
    std::string name;
    uint32_t oemId;
    uint32_t numberOfProcessors;
    uint32_t pageSize;
    uint32_t processorType;
    uint64_t activeMask;
    SimProcessor processors[simMaxProcessors];
};

inline uint64_t SimLeafKey(uint32_t leaf, uint32_t subleaf) { return uint64_t(leaf) << 32 | subleaf; }

// Reads a dump. On a malformed one returns false, with error saying
// "FILE:LINE: what is wrong", and leaves machine unusable.
bool ParseDump(const std::string& text, const std::string& fileName, SimMachine& machine, std::string& error);
bool LoadDumpFile(const std::string& path, SimMachine& machine, std::string& error);

// Makes machine the one the simulated seams answer from, and clears the
// event log and the injected failures. It starts a new run: the processor
// table and the ended threads of the previous run are freed, and their
// handles are no longer valid.
void LoadSimulatedMachine(const SimMachine& machine);

// What the simulated seams saw, in order. Each event notes how many bytes
// standard output held when it happened (when standard output is a file),
// so that tests can place printed lines among thread events.
enum SimEventKind {
    SimThreadStarted,
    SimThreadStartFailed,
    SimThreadPinned,
    SimThreadResumed,
    SimThreadRunning,  // the start routine is about to run
    SimThreadEnded,
    SimWaitBegan,
    SimWaitEnded,
    SimCpuidExecuted,
    SimKeyRead,
};

struct SimEvent {
    SimEventKind kind;
    unsigned thread;     // 1.. for started threads, 0 for the main thread
    unsigned processor;  // the simulated processor the thread runs on
    uint64_t value;      // the mask pinned to, the exit code, or the CPUID leaf << 32 | subleaf
    long outputBytes;    // bytes written to standard output so far, -1 if unknown
};

std::vector<SimEvent> SimEvents();

// The next thread starts whose ordinal (0 for the first) is in this set fail.
void SimFailThreadStarts(const std::vector<unsigned>& ordinals);

// The simulated processor that answers CPUID on the calling thread.
unsigned SimCurrentProcessor();

// Records an event (used by both simulated seams).
void SimRecord(SimEventKind kind, uint64_t value);

// Reports a fault that no guard caught, naming the processor, and exits
// non-zero. Installed by the replay tool; one definition per platform.
void ReportUnguardedFaults(const char* dumpPath);

// The machine loaded last.
const SimMachine& SimLoadedMachine();
