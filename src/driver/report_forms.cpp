// The report's two forms, made by one sequence of calls: the text, each
// line printed as it is called, and the JSON document (doc/coremap.schema.json),
// the same facts gathered as they are called and printed whole at the end,
// on one line, so that the documents of many runs can be collected one a
// line.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/driver.h"
#include "topology/topology.h"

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

void ReportHardware(const SYSTEM_INFO& systemInfo, uint32_t firstOfMask, uint32_t lastOfMask)
{
    if (options.form == FormText) {
        PrintReport("Hardware information: \n");
        PrintReport("  OEM ID: %u\n", systemInfo.dwOemId);
        PrintReport("  Number of processors: %u\n", systemInfo.dwNumberOfProcessors);
        PrintReport("  Page size: %u\n", systemInfo.dwPageSize);
        PrintReport("  Processor type: %u\n", systemInfo.dwProcessorType);
        PrintReport("  Active processor mask: 0x%" PRIxPTR "\n", systemInfo.dwActiveProcessorMask);
        return;
    }
    document = Json{{"format", jsonFormat},
                    {"program", {{"name", "coremap"}, {"version", COREMAP_VERSION}}},
                    {"method", options.leaves ? "leaves" : "legacy"}};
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

void ReportMaskBlock(uint32_t first, uint32_t last, KAFFINITY mask)
{
    if (options.form == FormText) {
        PrintReport("  Active processor mask %u-%u: 0x%" PRIxPTR "\n", first, last, mask);
        return;
    }
    MaskBlocks().push_back(MaskBlock(first, last, mask));
}

void ReportNoCpuid()
{
    if (options.form == FormText) PrintReport("No CPUID, program aborted");  // no line end; the flush delivers it
}

void ReportIdentification(const char* vendor, uint32_t signature)
{
    if (options.form == FormText) {
        PrintReport("  CPUID  %s  ID= 0x%x\n", vendor, signature);
        return;
    }
    // Set by the leaves run's hypervisor line; the legacy method reads none.
    document["cpuid"] = {{"vendor", EachByteACharacter(vendor)}, {"signature", Hex(signature)}, {"hypervisor", nullptr}};
}

void ReportWalkBegins()
{
    if (options.form == FormJson) document["processors"] = Json::array();
}

void ReportNotExamined(uint32_t processor, const char* reason)
{
    if (options.form == FormText) {
        PrintReport("  cpu %u, not examined: %s\n", processor, reason);
        return;
    }
    document["processors"].push_back({{"cpu", processor}, {"examined", false}, {"reason", reason}});
}

void ReportProcessor(const ProcessorRecord& record)
{
    const bool smt = record.logicalPerCore != 1;
    if (options.form == FormText) {
        if (!smt)
            PrintReport("  cpu %u, Initial APIC-ID %u, Package-ID %u, Core-ID %u, no HTT/SMT \n", record.cpuNumber,
                        record.apicId, record.packageId, unsigned(record.coreId));
        else
            PrintReport("  cpu %u, Initial APIC-ID %u, Package-ID %u, Core-ID %u, SMT-ID %u\n", record.cpuNumber,
                        record.apicId, record.packageId, unsigned(record.coreId), unsigned(record.smtId));
        return;
    }
    Json line = {{"cpu", record.cpuNumber},         {"examined", true},
                 {"apic_id", record.apicId},        {"package_id", record.packageId},
                 {"core_id", unsigned(record.coreId)}};
    // The text's "no HTT/SMT" form has no SMT ID.
    line["smt_id"] = smt ? Json(unsigned(record.smtId)) : Json(nullptr);
    document["processors"].push_back(std::move(line));
}

void ReportNote(const std::string& note)
{
    if (options.form == FormJson) document["note"] = note;
}

void ReportEnd()
{
    if (options.form == FormText) return;
    // Every byte outside ASCII is escaped, so the document is ASCII and so
    // UTF-8 on any console.
    PrintReport("%s\n", document.dump(-1, ' ', true).c_str());
    document = Json();
}

// The leaves run's parts: the hypervisor's name, each processor's IDs and
// the totals.
void ReportHypervisor(const std::string& signature)
{
    if (options.form == FormJson) document["cpuid"]["hypervisor"] = EachByteACharacter(signature);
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

void ReportLeavesProcessor(uint32_t cpu, uint32_t apicId, uint32_t packageId, const LevelIds& levels, uint32_t coreId,
                           uint32_t smtId, const char* coreType)
{
    Json line = {{"cpu", cpu}, {"examined", true}, {"apic_id", apicId}, {"package_id", packageId}};
    for (const auto& [name, id] : levels) line[LevelKey(name)] = id;
    line["core_id"] = coreId;
    line["smt_id"] = smtId;
    if (coreType) line["core_type"] = coreType;
    document["processors"].push_back(std::move(line));
}

void ReportLeavesTotals(uint32_t packages, uint32_t cores, uint32_t logical, uint32_t fewestThreads,
                        uint32_t mostThreads, const LevelIds& coresOfType)
{
    Json totals = {{"packages", packages}, {"cores", cores}, {"logical_processors", logical}};
    if (logical > 0) totals["threads_per_core"] = {{"fewest", fewestThreads}, {"most", mostThreads}};
    if (!coresOfType.empty()) {
        totals["cores_of_type"] = Json::object();
        for (const auto& [type, count] : coresOfType) totals["cores_of_type"][type] = count;
    }
    document["totals"] = std::move(totals);
}
