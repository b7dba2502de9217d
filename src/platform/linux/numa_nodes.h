// The kernel's NUMA nodes, from /sys/devices/system/node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/relationship_records.h"

struct SysfsNode {
    uint32_t node;
    std::vector<uint64_t> processors;  // words by group, as ParseCpuList gives them
    bool memoryKnown;
    uint64_t memory;  // bytes: the node's MemTotal
    std::vector<DWORD> distances;  // to each online node, lowest first; empty where not known
};

enum NodesReading {
    NodesRead,
    NodesAbsent,      // no node folder: a kernel without NUMA
    NodesUnreadable,  // a file the nodes need could not be read or parsed
};

// The nodes under root (the kernel's /sys/devices/system/node): those its
// online list names, by ascending number, each with nodeN/cpulist (empty for
// a node of memory alone), the MemTotal line of nodeN/meminfo and
// nodeN/distance. A meminfo or distance file that does not exist leaves that
// fact not known; any other failure, or a file that does not read as the
// kernel writes it, is NodesUnreadable with problem naming the file.
NodesReading ReadNodesFrom(const std::string& root, std::vector<SysfsNode>& nodes, std::string& problem);

// One node record per node of this machine, read once (one node 0 holding
// every online processor where the kernel has no NUMA); none where they
// cannot be read.
void AppendKernelNodeRecords(RecordsBuffer& out);
