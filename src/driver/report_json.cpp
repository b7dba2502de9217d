// The report as the JSON document (doc/coremap.schema.json): the facts of
// the text's lines gathered as the run calls for them and printed whole at
// the end, on one line, so that the documents of many runs can be collected
// one a line.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/report.h"

using Json = nlohmann::ordered_json;

// Raised with a change of meaning of a key; a key added keeps it.
constexpr unsigned jsonFormat = 1;

static Json document;

// A mask or a signature as the text shows it: 0x, then lowercase hex.
static std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// A vendor's or hypervisor's bytes, each as the character of its number:
// printable ASCII as it is, every other byte \u00XX in the document, so
// that no byte is lost or mistaken for UTF-8.
static std::string EachByteACharacter(const std::string& bytes)
{
    std::string characters;
    for (const char c : bytes) {
        const unsigned byte = uint8_t(c);
        if (byte < 0x80) {
            characters += char(byte);
        } else {
            characters += char(0xC0 | byte >> 6);
            characters += char(0x80 | (byte & 0x3F));
        }
    }
    return characters;
}

static Json& MaskBlocks() { return document["system"]["active_mask"]; }

static Json MaskBlock(uint32_t first, uint32_t last, uint64_t mask)
{
    return Json{{"first", first}, {"last", last}, {"mask", Hex(mask)}};
}

static void Hardware(const SYSTEM_INFO& systemInfo, uint32_t firstOfMask, uint32_t lastOfMask, const char* method)
{
    document = Json{{"format", jsonFormat},
                    {"program", {{"name", "coremap"}, {"version", COREMAP_VERSION}}},
                    {"method", method}};
    document["system"] = {{"oem_id", systemInfo.dwOemId},
                          {"processors", systemInfo.dwNumberOfProcessors},
                          {"page_size", systemInfo.dwPageSize},
                          {"processor_type", systemInfo.dwProcessorType},
                          {"active_mask", Json::array()}};
    MaskBlocks().push_back(MaskBlock(firstOfMask, lastOfMask, systemInfo.dwActiveProcessorMask));
    // Where the run ends before the identification or the walk, they stay
    // null.
    document["cpuid"] = nullptr;
    document["processors"] = nullptr;
}

static void AppendMaskBlock(uint32_t first, uint32_t last, KAFFINITY mask)
{
    MaskBlocks().push_back(MaskBlock(first, last, mask));
}

// Where the run ends here, the identification and the processors stay null.
static void Nothing() {}

static void Identification(const char* vendor, uint32_t signature)
{
    // Set by the hypervisor where there is one.
    document["cpuid"] = {{"vendor", EachByteACharacter(vendor)}, {"signature", Hex(signature)}, {"hypervisor", nullptr}};
}

static void WalkBegins() { document["processors"] = Json::array(); }

static void NotExamined(uint32_t processor, const char* reason)
{
    document["processors"].push_back({{"cpu", processor}, {"examined", false}, {"reason", reason}});
}

static void LegacyProcessor(const ProcessorRecord& record)
{
    const LegacyPart& ids = record.legacy;
    Json line = {{"cpu", record.cpuNumber},      {"examined", true},
                 {"apic_id", ids.apicId},        {"package_id", ids.packageId},
                 {"core_id", unsigned(ids.coreId)}};
    // The text's "no HTT/SMT" form has no SMT ID.
    line["smt_id"] = ids.logicalPerCore != 1 ? Json(unsigned(ids.smtId)) : Json(nullptr);
    document["processors"].push_back(std::move(line));
}

static void Note(const std::string& note)
{
    if (!note.empty()) document["note"] = note;
}

static void End()
{
    // Every byte outside ASCII is escaped, so the document is ASCII and so
    // UTF-8 on any console.
    PrintReport("%s\n", document.dump(-1, ' ', true).c_str());
    document = Json();
}

// Every byte, a zero byte within too, as the line shows them.
static void Hypervisor(const std::string& signature)
{
    document["cpuid"]["hypervisor"] = EachByteACharacter(signature);
}

// A level's name as its key: "Die" die_id, "DieGroup" die_group_id, "CCX"
// ccx_id.
static std::string LevelKey(const std::string& name)
{
    std::string key;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') key += '_';
        key += upper ? char(c - 'A' + 'a') : c;
    }
    return key + "_id";
}

static void LeavesProcessor(const LeavesIds& leaves)
{
    Json line = {{"cpu", leaves.cpu}, {"examined", true}, {"apic_id", leaves.apicId}, {"package_id", leaves.packageId}};
    for (const auto& [name, id] : leaves.levels) line[LevelKey(name)] = id;
    line["core_id"] = leaves.coreId;
    line["smt_id"] = leaves.smtId;
    if (leaves.coreType) line["core_type"] = leaves.coreType;
    document["processors"].push_back(std::move(line));
}

static void Totals(const LeavesCounts& counts)
{
    Json totals = {{"packages", counts.packages}, {"cores", counts.cores}, {"logical_processors", counts.logical}};
    if (counts.logical > 0) totals["threads_per_core"] = {{"fewest", counts.fewestThreads}, {"most", counts.mostThreads}};
    if (!counts.coresOfType.empty()) {
        totals["cores_of_type"] = Json::object();
        totals["threads_per_core_of_type"] = Json::object();
        for (const CoresOfType& of : counts.coresOfType) {
            totals["cores_of_type"][of.type] = of.cores;
            totals["threads_per_core_of_type"][of.type] = {{"fewest", of.fewestThreads}, {"most", of.mostThreads}};
        }
    }
    document["totals"] = std::move(totals);
}

static void Caches(const CachesReport& report)
{
    Json caches = nullptr;
    if (report.cachesAbsent.empty()) {
        caches = Json::array();
        for (const CacheLine& cache : report.caches) {
            Json entry = {{"level", cache.level}, {"type", cache.type}, {"size", cache.size}};
            entry["ways"] = cache.ways == waysUnknown ? Json(nullptr) : Json(cache.ways);
            entry["line"] = cache.line;
            entry["sets"] = cache.sets == 0 ? Json(nullptr) : Json(cache.sets);
            entry["inclusive"] = cache.inclusive == InclusionUnknown ? Json(nullptr) : Json(cache.inclusive == InclusionYes);
            entry["processors"] = cache.processors;
            caches.push_back(std::move(entry));
        }
    }
    document["caches"] = std::move(caches);
    Json nodes = nullptr;
    if (report.nodesAbsent.empty()) {
        nodes = Json::array();
        for (const NodeLine& node : report.nodes) {
            Json entry = {{"node", node.node}, {"processors", node.processors}};
            entry["memory"] = node.memoryKnown ? Json(node.memory) : Json(nullptr);
            entry["distances"] = node.distances.empty() ? Json(nullptr) : Json(node.distances);
            nodes.push_back(std::move(entry));
        }
    }
    document["numa_nodes"] = std::move(nodes);
}

// The note is the document's alone: standard error carries only errors.
const ReportSink jsonSink = {Hardware,    AppendMaskBlock, Nothing,         Identification, Hypervisor, Hypervisor,
                             WalkBegins,  NotExamined,     LegacyProcessor, LeavesProcessor, Totals, Caches, Note, End,
                             Nothing};
