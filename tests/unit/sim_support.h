// Helpers for tests that run the program's code on a simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "topology/topology.h"

// Loads a machine written in the dump format for a new run of the program
// in this process; the test fails if it is malformed. The previous run's
// processor table, which the program keeps for the life of its process,
// goes now.
inline void LoadMachine(const std::string& text)
{
    static SimMachine machine;
    std::string error;
    ASSERT_TRUE(ParseDump(text, "test", machine, error)) << error;
    delete[] ProcessorTable;
    ProcessorTable = nullptr;
    LoadSimulatedMachine(machine);
}

// One register line of a dump.
inline std::string Leaf(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx)
{
    char line[96];
    std::snprintf(line, sizeof line, "%x %x => %08x %08x %08x %08x\n", leaf, subleaf, eax, ebx, ecx, edx);
    return line;
}

// Leaf 0 answering a vendor text of 12 characters and a maximum basic leaf.
inline std::string VendorLeaf(const char* vendor, uint32_t maxLeaf)
{
    auto word = [vendor](int at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(vendor[at + i]);
        return value;
    };
    return Leaf(0, 0, maxLeaf, word(0), word(8), word(4));
}

// CPUID executions of one leaf (any subleaf) in the log.
inline unsigned CountLeaf(const std::vector<SimEvent>& events, uint32_t leaf)
{
    unsigned count = 0;
    for (const SimEvent& event : events) count += event.kind == SimCpuidExecuted && uint32_t(event.value >> 32) == leaf;
    return count;
}

// The bytes from address to the end of the live new[] block that holds it,
// 0 when no block known to the test program does (array_allocations.cpp).
size_t ArrayBytesFrom(const void* address);
