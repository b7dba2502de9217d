// The program's walk: the platform's walk over the processors, with one
// method's worker filling the record table and each processor's line
// written once its worker has ended.
#include "driver/report.h"
#include "driver/walk.h"

ProcessorRecord* ProcessorTable;

static void (*writeLine)(const ProcessorRecord& record);

// A processor whose record no worker filled on that processor gets a line
// that says so and why, never a line read elsewhere.
static void Write(uint32_t processor, const char* notExamined)
{
    if (notExamined) sink->notExamined(processor, notExamined);
    else writeLine(ProcessorTable[processor]);
}

static bool WriteLine(uint32_t processor, const char* notExamined)
{
    Write(processor, notExamined);
    return true;
}

// The lines that wait for the walk's end: each processor with why it was
// not examined (the walk's own texts, which last), or null.
static std::vector<std::pair<uint32_t, const char*>> heldLines;

static bool HoldLine(uint32_t processor, const char* notExamined)
{
    heldLines.emplace_back(processor, notExamined);
    return true;
}

std::vector<uint32_t> EnumerateProcessors(const ProcessorGroups& groups, PinnedWork worker,
                                          void (*line)(const ProcessorRecord& record),
                                          void (*afterWalk)(const std::vector<uint32_t>& examined))
{
    // One zeroed slot per processor number up to the highest, so that a
    // gapped mask or a restricted affinity never indexes past the table and
    // a record that no worker filled holds no stale values.
    ProcessorTable = new ProcessorRecord[ProcessorNumberLimit(groups)]();
    writeLine = line;
    if (!afterWalk) return WalkProcessors(groups, worker, WriteLine);
    heldLines.clear();
    const std::vector<uint32_t> examined = WalkProcessors(groups, worker, HoldLine);
    afterWalk(examined);
    for (const auto& [processor, notExamined] : heldLines) Write(processor, notExamined);
    return examined;
}
