// Splitting an initial APIC ID into package, core and SMT IDs.
#pragma once

#include <cstdint>

#include "platform/processor_groups.h"

struct ProcessorRecord {
    KAFFINITY affinityMask;  // the one bit of this processor in its group's mask; written by the walk
    uint32_t cpuNumber;      // the processor's number across groups (ProcessorNumberOf)
    uint32_t apicId;         // initial APIC ID, or the whole APIC ID where that is wider
    uint8_t logicalPerCore;  // logical processors per package / cores per package
    uint8_t smtId;
    uint8_t coreId;
    uint8_t packageMask;     // the initial APIC ID bits that hold the package ID
    uint32_t packageId;
    // Set by a worker that found itself on another processor than its own:
    // only the worker can see where its CPUID ran, and the walk must not
    // print what another processor answered as this one's line.
    uint8_t ranElsewhere;
};

// The walk's table, indexed by processor number; each worker fills its own record.
extern ProcessorRecord* ProcessorTable;

// Bits needed to number n items. Deliberate: only the low 16 bits of n - 1
// are scanned, so MaskWidth(0) is 16, not 32.
unsigned MaskWidth(uint32_t n);

// Shifts keep 8 bits: anything moved past bit 7 or below bit 0 is lost, so a
// shift by 8 or more gives 0.
inline uint8_t Shl8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value << count); }
inline uint8_t Shr8(uint8_t value, unsigned count) { return count >= 8 ? uint8_t(0) : uint8_t(value >> count); }

// Thread procedures: the argument points at the walk's processor index.
// Each fills ProcessorTable[index] on the processor it runs on and ends its
// own thread with exit code 0. A worker that runs on another processor than
// processor index, before its first CPUID or after its last, sets
// ranElsewhere instead; the other fields are then not to be read.
unsigned WINAPI IntelTopologyWorker(void* argument);
unsigned WINAPI AmdTopologyWorker(void* argument);
