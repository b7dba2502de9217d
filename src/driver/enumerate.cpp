// The program's walk: the platform's walk over the processors, with one
// method's worker filling the record table and each processor's line
// written once its worker has ended.
#include "driver/report.h"
#include "driver/walk.h"

ProcessorRecord* ProcessorTable;

static void (*writeLine)(const ProcessorRecord& record);

// A processor whose record no worker filled on that processor gets a line
// that says so and why, never a line read elsewhere.
static bool WriteLine(uint32_t processor, const char* notExamined)
{
    if (notExamined) sink->notExamined(processor, notExamined);
    else writeLine(ProcessorTable[processor]);
    return true;
}

std::vector<uint32_t> EnumerateProcessors(const ProcessorGroups& groups, PinnedWork worker,
                                          void (*line)(const ProcessorRecord& record))
{
    // One zeroed slot per processor number up to the highest, so that a
    // gapped mask or a restricted affinity never indexes past the table and
    // a record that no worker filled holds no stale values.
    ProcessorTable = new ProcessorRecord[ProcessorNumberLimit(groups)]();
    writeLine = line;
    return WalkProcessors(groups, worker, WriteLine);
}
