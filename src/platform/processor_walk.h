// The walk over the processors of the process: each visited in ascending
// order, with one worker thread pinned to it, and why a processor was not
// examined where its worker could not read it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/processor_groups.h"

// What a worker reads on its processor, called on the pinned thread with
// that processor's number; it keeps what it reads where the caller looks.
typedef void (*PinnedWork)(uint32_t processor);

// Why a processor was not examined: "no worker thread could be started",
// "the system did not let a thread run on it", or "its worker thread ran
// on another processor". The first is this text, which a caller that ends
// the walk there tells by identity.
extern const char notExaminedNoThread[];

// Runs work on a thread of its own, started suspended, pinned to processor,
// resumed and awaited. The thread checks that it runs on processor before
// work and after it, and leaves work out where it does not. Returns null
// where work ran whole on processor, else why not.
const char* RunPinned(const ProcessorGroups& groups, uint32_t processor, PinnedWork work);

// Called once per processor, in ascending order, after its worker ended:
// notExamined is null where the worker ran on it, else why not. Returns
// false to end the walk there.
typedef bool (*VisitProcessor)(uint32_t processor, const char* notExamined);

// Visits every processor of the groups, group by group, each from its
// lowest set bit up: work pinned to it, then visit. Returns the processors
// examined, ascending.
std::vector<uint32_t> WalkProcessors(const ProcessorGroups& groups, PinnedWork work, VisitProcessor visit);
