// The program's walk over the processors: the record table filled by one
// method's worker, each processor's line, and what the method reports
// after the walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processor_walk.h"
#include "topology/topology.h"

// Visits every processor of the groups in ascending order into a fresh
// ProcessorTable (one zeroed record per processor number up to the
// highest, kept for the life of the process): worker pinned to it, then
// its line, or the line that says why it was not examined. Where afterWalk
// is given, every line waits for the walk's end and afterWalk, which may
// still change the records. Returns the processors examined, ascending.
std::vector<uint32_t> EnumerateProcessors(const ProcessorGroups& groups, PinnedWork worker,
                                          void (*line)(const ProcessorRecord& record),
                                          void (*afterWalk)(const std::vector<uint32_t>& examined) = nullptr);

// The leaves method's lines (leaves_lines.cpp): a processor's line, and the
// totals after the walk.
void ReportLeavesLine(const ProcessorRecord& record);
void ReportLeavesTotals(const std::vector<uint32_t>& examined);

// What --caches reports after the processor lines (caches_lines.cpp): the
// caches of the processors examined, the NUMA nodes and the summary,
// handed to the sink once. Returns the caches' notes for the report's note
// ("; " between them), or empty.
std::string ReportCaches(const std::vector<uint32_t>& examined);

// The legacy method's note (note.cpp), for standard error after the
// report, without its "coremap: note: ": where the processor's own topology
// leaves group the examined processors otherwise than the legacy IDs, or
// report a core type, and for a vendor that only the leaves split; empty
// otherwise.
std::string LeavesNote(VendorKind vendor, const std::vector<uint32_t>& examined);
