// The JSON document of coremap --json read into the parts of a report, so
// that every check compares it with the text report as the reader reads
// that, rather than deriving the facts a second time.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

#include "report_reader.h"

// Ordered, so that the levels of a processor keep the document's order,
// the package's down.
using Json = nlohmann::ordered_json;

// A "0x..." text of lowercase digits without leading zeros, as the text
// report prints its numbers.
static bool HexText(const Json& value, uint64_t limit, uint64_t& number)
{
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    // The shortest number is "0x0", so three characters are the least, and a zero as first digit
    // passes there alone: "0x0" is taken, "0x0f" and a bare "0x" are not.
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || (text.size() > 3 && text[2] == '0')) return false;
    number = 0;
    for (size_t at = 2; at < text.size(); ++at) {
        const char c = text[at];
        // The value 16 marks a character that is no lowercase hexadecimal digit, uppercase letters
        // among them, and makes the next line refuse the text.
        const unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 16;
        // Testing before the shift keeps the number within limit without overflowing. This works
        // for limits whose bits are all ones, as the callers pass: with UINT32_MAX the bound is
        // 0xfffffff, so an eighth digit still fits and a ninth is refused.
        if (digit == 16 || number > (limit >> 4)) return false;
        number = number << 4 | digit;
    }
    return true;
}

// Reads an unsigned 32-bit number, leaving value alone when it returns false. A null or any other
// non-object is refused first, so callers can hand in the null that value(key, Json()) gives for a
// missing part, and can rely on an object after it returned true.
static bool Word(const Json& object, const char* key, uint32_t& value)
{
    // The order matters: operator[] on a const object needs a key that exists, so contains has to
    // come before it. A negative number, a fraction or a text is not an unsigned number and is
    // refused too.
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_unsigned()) return false;
    // Taken at 64 bits first, so that 4294967296 is refused here rather than cut to 0 by the cast.
    const uint64_t number = object[key].get<uint64_t>();
    if (number > UINT32_MAX) return false;
    value = uint32_t(number);
    return true;
}

// The vendor's (or the hypervisor's) characters back to its bytes: each
// one a byte's number; a zero byte only where zeroAllowed.
static bool VendorBytes(const Json& value, std::string& bytes, bool zeroAllowed = false)
{
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    bytes.clear();
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned lead = uint8_t(text[at]);
        // The text is UTF-8: a byte below 0x80 is a character of its own, while U+0080 to U+00FF
        // take two bytes, the first of them 0xC2 or 0xC3.
        if (lead < 0x80) {
            bytes += char(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < text.size()) {
            // The low two bits of the first byte and the low six of the second make the number:
            // U+00E9 is stored as C3 A9, and 3 << 6 | 0x29 gives 0xE9. The increment inside takes
            // the second byte, so the loop goes on after it.
            bytes += char((lead & 0x03) << 6 | (uint8_t(text[++at]) & 0x3F));
        } else {
            return false;  // a character past U+00FF is no byte
        }
    }
    // The limit counts decoded bytes, not those of the UTF-8 text, in which twelve bytes can take
    // up to twenty-four.
    return bytes.size() <= 12 && (zeroAllowed || bytes.find('\0') == std::string::npos);
}

// A level's name as the document's key has it: "Die" die, "DieGroup"
// die_group, "CCX" ccx.
static std::string LevelKeyOf(const std::string& name)
{
    std::string key;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        // An underscore goes in where an uppercase letter follows a lowercase one, which leaves
        // runs of capitals whole. A name that is a key already comes back unchanged, so
        // ReportDifferences can apply this to both reports without knowing which came from JSON.
        if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') key += '_';
        key += upper ? char(c - 'A' + 'a') : c;
    }
    return key;
}

// The hypervisor's signature as its line prints it: a quote and a
// backslash after a backslash, any other byte outside printable ASCII as
// \xHH.
static std::string PrintedSignature(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string printed;
    for (const char c : bytes) {
        // Through uint8_t, since a plain char may be signed: a byte such as 0xE9 would otherwise
        // turn into a huge unsigned number and index far outside digits.
        const unsigned byte = uint8_t(c);
        if (byte == '"' || byte == '\\') {
            printed += '\\';
            printed += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            printed += "\\x";
            // High half first, two digits even for small bytes: 0x1b becomes \x1b and a zero byte
            // \x00. The digits are lowercase because the text report's reader takes no others.
            printed += digits[byte >> 4];
            printed += digits[byte & 0xF];
        } else {
            printed += c;
        }
    }
    return printed;
}

// The keys that LeavesProcessor reads by name. Its loop over the object passes over them, as they
// end in "_id" like the levels and would otherwise be added as levels too.
static const char* const idKeys[] = {"apic_id", "package_id", "core_id", "smt_id"};

// A processor of the leaves run: its IDs, each level between package and
// core, and its core type where it has one.
static bool LeavesProcessor(const Json& object, ProcessorLine& line, std::string& error)
{
    line.leavesForm = true;
    const std::string where = "cpu " + std::to_string(line.cpu) + ": ";
    // The returns in the style "error = ..., false" use the comma operator: the message is stored
    // first, then false is returned. line.cpu has been read by Processor before this call, so the
    // message can name it.
    if (!Word(object, "apic_id", line.apicId) || !Word(object, "package_id", line.packageId) ||
        !Word(object, "core_id", line.coreId) || !Word(object, "smt_id", line.smtId))
        return error = where + "not the leaves run's IDs", false;
    // What remains after the fixed keys is either a core type or a level. The levels are pushed in
    // the order in which the document has them, and that order counts when the reports are
    // compared.
    for (const auto& [key, value] : object.items()) {
        if (key == "cpu" || key == "examined") continue;
        bool id = false;
        for (const char* known : idKeys) id = id || key == known;
        if (id) continue;
        if (key == "core_type") {
            if (!value.is_string() || value.get<std::string>().empty()) return error = where + "a core type that is no name", false;
            line.coreType = value.get<std::string>();
            continue;
        }
        uint32_t level;
        // A level's key is a name followed by "_id": "die_id" gives the level "die", while a bare
        // "_id" has no name and is refused. A key without that ending, such as a "reason" on an
        // examined processor, is unknown.
        if (key.size() <= 3 || key.compare(key.size() - 3, 3, "_id") != 0 || !Word(object, key.c_str(), level))
            return error = where + "an unknown key '" + key + "'", false;
        line.levels.push_back(LevelId{key.substr(0, key.size() - 3), level});
    }
    return true;
}

// Reads one entry of "processors". The key counts are checked along with the keys, so that an
// entry with something extra is refused instead of being read in part.
static bool Processor(const Json& object, ProcessorLine& line, bool leaves, std::string& error)
{
    // Cleared first, so that fields the entry does not give stay at their defaults, leavesForm
    // among them: an unexamined processor has no form, in either run.
    line = ProcessorLine{};
    if (!Word(object, "cpu", line.cpu) || !object.contains("examined") || !object["examined"].is_boolean())
        return error = "a processor without its cpu and examined", false;
    line.examined = object["examined"].get<bool>();
    // An examined processor is read by the form of its run. An unexamined one looks the same in
    // both and is handled below, whatever leaves says.
    if (line.examined && leaves) return LeavesProcessor(object, line, error);
    if (!line.examined) {
        // The three keys are cpu, examined and reason; an ID beside them would contradict that the
        // processor was not examined.
        if (!object.contains("reason") || !object["reason"].is_string() || object.size() != 3)
            return error = "cpu " + std::to_string(line.cpu) + ": not examined, but not just its reason", false;
        line.reason = object["reason"].get<std::string>();
        return true;
    }
    // Six keys: cpu, examined and the four IDs. Here smt_id is tested for presence alone, because
    // in the legacy run it may be null.
    if (!Word(object, "apic_id", line.apicId) || !Word(object, "package_id", line.packageId) ||
        !Word(object, "core_id", line.coreId) || !object.contains("smt_id") || object.size() != 6)
        return error = "cpu " + std::to_string(line.cpu) + ": not the legacy method's IDs", false;
    // A null smt_id stands for the text's "no HTT/SMT". smtId then stays 0, and ReportDifferences
    // does not compare it.
    line.noHtt = object["smt_id"].is_null();
    if (!line.noHtt && !Word(object, "smt_id", line.smtId))
        return error = "cpu " + std::to_string(line.cpu) + ": a malformed smt_id", false;
    return true;
}

// A list of cpu numbers, ascending, none twice.
static bool Cpus(const Json& value, std::vector<uint32_t>& cpus)
{
    cpus.clear();
    // An empty list is refused, so the caches and nodes read here have a first processor.
    if (!value.is_array() || value.empty()) return false;
    for (const Json& cpu : value) {
        if (!cpu.is_number_unsigned() || cpu.get<uint64_t>() > UINT32_MAX) return false;
        const uint32_t n = uint32_t(cpu.get<uint64_t>());
        // Comparing with the last number taken refuses a repeat and a step back at once: 0, 2, 2
        // fails at the second 2.
        if (!cpus.empty() && n <= cpus.back()) return false;
        cpus.push_back(n);
    }
    return true;
}

// A number of bytes, or null.
static bool Bytes(const Json& object, const char* key, uint64_t& value, bool& known)
{
    if (!object.contains(key)) return false;
    // A missing key is an error, but null is an answer: it returns true with known false and value
    // 0. Callers that need a number must test known as well.
    known = !object[key].is_null();
    if (known && !object[key].is_number_unsigned()) return false;
    value = known ? object[key].get<uint64_t>() : 0;
    return true;
}

// "caches" and "numa_nodes": the cache lines, in the text's order, and the
// nodes; null where not known, not recorded or none reported.
static bool CachesParts(const Json& document, Report& report, std::string& error)
{
    report.caches = true;
    if (!document.contains("caches") || !document.contains("numa_nodes"))
        return error = "caches and numa_nodes, not the one without the other", false;
    // Both keys are present from here on, which the const operator[] needs.
    const Json& caches = document["caches"];
    report.cachesState = CachesNotKnown;
    if (!caches.is_null()) {
        if (!caches.is_array()) return error = "caches: neither null nor a list", false;
        // None listed: no processor examined.
        report.cachesState = caches.empty() ? CachesNoneExamined : CachesListed;
        // The order of these names is that of the letters in "diu" below, which is indexed by the
        // position found here; the two have to change together.
        static const char* const types[] = {"data", "instruction", "unified"};
        // The keys a cache may have. The condition below demands all eight, and the loop after it
        // refuses any other.
        static const char* const keys[] = {"level", "type", "size", "ways", "line", "sets", "inclusive", "processors"};
        for (size_t i = 0; i < caches.size(); i++) {
            const Json& object = caches[i];
            const std::string where = "caches " + std::to_string(i) + ": ";
            ReportedCache cache{};
            bool known;
            // Word stands first because it refuses a non-object, on which value would throw. Ways
            // may be 0, which is how a fully associative cache is given, but a level or size of 0
            // is refused, as is a size of null.
            if (!Word(object, "level", cache.level) || cache.level == 0 || !object.contains("type") ||
                !object["type"].is_string() || !Bytes(object, "size", cache.bytes, known) || !known ||
                cache.bytes == 0 || !Word(object, "ways", cache.ways) || !Word(object, "line", cache.line) ||
                !Word(object, "sets", cache.sets) || !object.contains("inclusive") ||
                !(object["inclusive"].is_null() || object["inclusive"].is_boolean()) ||
                !Cpus(object.value("processors", Json()), cache.processors))
                return error = where + "not its level, type, size, ways, line, sets, inclusive and processors", false;
            for (const auto& [key, value] : object.items())
                if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys))
                    return error = where + "an unknown key '" + key + "'", false;
            const std::string type = object["type"].get<std::string>();
            const auto at = std::find(std::begin(types), std::end(types), type);
            if (at == std::end(types)) return error = where + "a type '" + type + "'", false;
            cache.type = "diu"[at - std::begin(types)];
            // Null and false both become false, since the text report has one form for them: it
            // prints ", inclusive" or nothing.
            cache.inclusive = object["inclusive"].is_boolean() && object["inclusive"].get<bool>();
            // The exact bytes are turned into the printed size, because a rounded size in the text
            // cannot be turned back into bytes. The reports are compared by this form.
            cache.size = SizeAsReported(cache.bytes);
            // The number is the count of earlier caches with the same name, as the text numbers
            // its lines: L1d, L1d, L1i get 0, 1, 0. It must be worked out before this cache is
            // added, or it would count itself.
            for (const ReportedCache& before : report.cacheLines)
                cache.number += CacheName(before.level, before.type) == CacheName(cache.level, cache.type);
            report.cacheLines.push_back(cache);
        }
    }
    const Json& nodes = document["numa_nodes"];
    report.numa = NumaNotRecorded;
    // Null covers both of the text's lines for no nodes; ReportDifferences therefore asks whether
    // nodes are listed, not which of the two was printed.
    if (nodes.is_null()) return true;
    if (!nodes.is_array() || nodes.empty()) return error = "numa_nodes: neither null nor a list of nodes", false;
    report.numa = NumaListed;
    for (size_t i = 0; i < nodes.size(); i++) {
        const Json& object = nodes[i];
        NumaNode node{};
        bool known;
        const std::string where = "numa_nodes " + std::to_string(i) + ": ";
        if (!Word(object, "node", node.node) || !Cpus(object.value("processors", Json()), node.processors) ||
            !Bytes(object, "memory", node.bytes, known) || (known && node.bytes == 0) || !object.contains("distances") ||
            object.size() != 4)
            return error = where + "not its node, processors, memory and distances", false;
        // The distances are checked for their shape, one number to each listed node, and not kept
        // in the report, since the text's node lines do not show them.
        const Json& distances = object["distances"];
        if (!distances.is_null()) {
            if (!distances.is_array() || distances.size() != nodes.size())
                return error = where + "distances that are not one to each node", false;
            for (const Json& d : distances)
                if (!d.is_number_unsigned()) return error = where + "a distance that is no number", false;
        }
        // Left empty for null, which is also what the text reader leaves for "memory not known",
        // so the two compare equal.
        if (known) node.memory = MemoryAsReported(node.bytes);
        if (!report.nodes.empty() && report.nodes.back().node >= node.node)
            return error = where + "a node out of order", false;
        report.nodes.push_back(node);
    }
    return true;
}

// Fills report from the one-line document, in the same form that ReadReport gives for the text. On
// false, error says what was wrong and report may be filled in part.
bool ReadJsonReport(const std::string& text, Report& report, std::string& error)
{
    report = Report{};
    // The first line feed must also be the last character, which rules out a second line as well
    // as a missing line end.
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
        return error = "not one line with its line end", false;
    // The last argument turns exceptions off: malformed text yields a discarded value, tested
    // next, instead of a throw.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return error = "not a JSON object", false;
    uint32_t format;
    if (!Word(document, "format", format) || format != 1) return error = "not format 1", false;
    const std::string method = document.value("method", "");
    if (method != "legacy" && method != "leaves") return error = "no method", false;
    report.leaves = method == "leaves";
    // value returns a copy, and the const reference keeps that temporary alive to the end of the
    // function. Without "system" it is null, which Word refuses.
    const Json& system = document.value("system", Json());
    if (!Word(system, "oem_id", report.oemId) || !Word(system, "processors", report.processors) ||
        !Word(system, "page_size", report.pageSize) || !Word(system, "processor_type", report.processorType))
        return error = "system: not its four numbers", false;
    const Json& blocks = system.value("active_mask", Json());
    if (!blocks.is_array() || blocks.empty()) return error = "system: no active_mask", false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        MaskBlock block{};
        uint32_t last;
        if (!Word(blocks[b], "first", block.first) || !Word(blocks[b], "last", last) ||
            !HexText(blocks[b].value("mask", Json()), UINT64_MAX, block.bits))
            return error = "active_mask " + std::to_string(b) + ": not first, last and mask", false;
        // The first block is the system's mask line, of this program's
        // width; the others are the further lines' blocks of 64.
        const uint64_t width = uint64_t(last) - block.first + 1;
        // Widths are counted at 64 bits, so last - first + 1 cannot wrap for the highest
        // processors. 64 to 127 gives 64, good for any block; 0 to 31 gives 32, good for the first
        // block alone.
        if (block.first % 64 != 0 || last < block.first || (width != 64 && (b != 0 || width != 32)))
            return error = "active_mask " + std::to_string(b) + ": not a block of the program's width", false;
        if (b == 0)
            report.mask = block.bits;
        else
            report.blocks.push_back(block);
    }
    if (!document.contains("cpuid") || !document.contains("processors"))
        return error = "no cpuid or no processors", false;
    const Json& cpuid = document["cpuid"];
    const Json& processors = document["processors"];
    if (document.contains("note")) {
        if (!document["note"].is_string()) return error = "a note that is no text", false;
        report.note = document["note"].get<std::string>();
    }
    // Without CPUID there is nothing to identify and no processor to list, so the report ends
    // here, as the text does at its abort line.
    if (cpuid.is_null()) {
        if (!processors.is_null()) return error = "processors without cpuid", false;
        report.end = EndedNoCpuid;
        return true;
    }
    uint64_t signature;
    if (!cpuid.is_object() || !VendorBytes(cpuid.value("vendor", Json()), report.vendor) ||
        !HexText(cpuid.value("signature", Json()), UINT32_MAX, signature) || !cpuid.contains("hypervisor") ||
        !(cpuid["hypervisor"].is_null() || cpuid["hypervisor"].is_string()))
        return error = "cpuid: not its vendor, signature and hypervisor", false;
    if (cpuid["hypervisor"].is_string()) {
        std::string signatureBytes;
        // Zero bytes are allowed here, unlike in the vendor, and PrintedSignature then shows them
        // as \x00, the form in which the text has them.
        if (!VendorBytes(cpuid["hypervisor"], signatureBytes, true)) return error = "cpuid: a hypervisor of no bytes", false;
        report.hasHypervisor = true;
        report.hypervisor = PrintedSignature(signatureBytes);
    }
    report.signature = uint32_t(signature);
    // Either key is enough to call CachesParts, which then insists on both.
    const bool caches = document.contains("caches") || document.contains("numa_nodes");
    // Null is a run that stopped after the identification, not the same as an empty list. The
    // caches may still follow.
    if (processors.is_null()) {
        report.end = EndedAtIdentification;
        return !caches || CachesParts(document, report, error);
    }
    if (!processors.is_array()) return error = "processors: neither null nor a list", false;
    report.end = EndedWithProcessors;
    for (const Json& object : processors) {
        ProcessorLine line;
        if (!Processor(object, line, report.leaves, error)) return false;
        report.lines.push_back(line);
    }
    if (report.leaves != document.contains("totals")) return error = "totals in the one run, and only there", false;
    if (report.leaves) {
        const Json& totals = document["totals"];
        Totals& t = report.totals;
        if (!Word(totals, "packages", t.packages) || !Word(totals, "cores", t.cores) ||
            !Word(totals, "logical_processors", t.logical))
            return error = "totals: not its counts", false;
        // Derived from the count, so that it agrees with the text reader, which sets it on "no
        // processor examined".
        t.none = t.logical == 0;
        // No processor seen has no threads to count, as the text's totals say.
        if (t.none && totals.contains("threads_per_core"))
            return error = "totals: threads per core with no processor examined", false;
        if (!t.none && (!Word(totals.value("threads_per_core", Json()), "fewest", t.fewestThreads) ||
                        !Word(totals.value("threads_per_core", Json()), "most", t.mostThreads)))
            return error = "totals: not its threads per core", false;
        if (totals.contains("cores_of_type") != totals.contains("threads_per_core_of_type"))
            return error = "totals: cores of a type without their threads, or threads without cores", false;
        if (totals.contains("cores_of_type")) {
            const Json& types = totals["cores_of_type"];
            const Json& threads = totals["threads_per_core_of_type"];
            const char* const names[] = {"P-core", "E-core", "LP-core"};
            // The counts are separate fields, but the threads of a type are arrays; the pointers
            // let one index serve both. The order must be that of coreTypes in the text reader, or
            // the types would be compared crosswise.
            uint32_t* counts[] = {&t.pCores, &t.eCores, &t.lpCores};
            for (size_t type = 0; type < 3; ++type) {
                // The result is not used: a type that is absent leaves its count at 0. The test
                // below demands that a type has threads exactly where it has a count.
                Word(types, names[type], *counts[type]);
                if (types.contains(names[type]) != threads.contains(names[type]) ||
                    (threads.contains(names[type]) && (!Word(threads[names[type]], "fewest", t.fewestOfType[type]) ||
                                                       !Word(threads[names[type]], "most", t.mostOfType[type]))))
                    return error = std::string("totals: not the threads per core of ") + names[type], false;
            }
        }
    }
    return !caches || CachesParts(document, report, error);
}

// Collects every difference instead of stopping at the first; an empty result means that the
// reports agree. Lists of unequal length are reported once by their size and then compared as far
// as both reach.
std::vector<std::string> ReportDifferences(const Report& a, const Report& b)
{
    std::vector<std::string> differences;
    auto differ = [&](bool same, const std::string& what) {
        if (!same) differences.push_back(what);
    };
    differ(a.oemId == b.oemId && a.processors == b.processors && a.pageSize == b.pageSize &&
               a.processorType == b.processorType,
           "the hardware numbers");
    differ(a.mask == b.mask, "the mask");
    differ(a.blocks.size() == b.blocks.size(), "the number of further mask blocks");
    // Numbered from 1, as the block before these is the mask itself, compared above.
    for (size_t i = 0; i < a.blocks.size() && i < b.blocks.size(); ++i)
        differ(a.blocks[i].first == b.blocks[i].first && a.blocks[i].bits == b.blocks[i].bits,
               "mask block " + std::to_string(i + 1));
    differ(a.end == b.end, "where the run ends");
    differ(a.vendor == b.vendor, "the vendor");
    differ(a.signature == b.signature, "the signature");
    differ(a.lines.size() == b.lines.size(), "the number of processor lines");
    for (size_t i = 0; i < a.lines.size() && i < b.lines.size(); ++i) {
        const ProcessorLine &x = a.lines[i], &y = b.lines[i];
        // IDs count for an examined processor alone, and the SMT-ID just where there is one; the
        // fields have no meaning otherwise.
        const bool same = x.cpu == y.cpu && x.examined == y.examined && x.reason == y.reason &&
                          (!x.examined || (x.apicId == y.apicId && x.packageId == y.packageId && x.coreId == y.coreId &&
                                           x.noHtt == y.noHtt && (x.noHtt || x.smtId == y.smtId)));
        // The names are brought to the document's form on copies, since the reports are const:
        // "Die" from the text and "die" from JSON both become "die".
        std::vector<LevelId> xLevels = x.levels;
        for (LevelId& level : xLevels) level.name = LevelKeyOf(level.name);
        std::vector<LevelId> yLevels = y.levels;
        for (LevelId& level : yLevels) level.name = LevelKeyOf(level.name);
        const bool sameLeaves = x.leavesForm == y.leavesForm && xLevels == yLevels && x.coreType == y.coreType;
        differ(same && sameLeaves, "processor line " + std::to_string(i + 1) + " (cpu " + std::to_string(x.cpu) + ")");
    }
    // A run that ends before the walk reads alike in both methods.
    differ(a.leaves == b.leaves || a.end != EndedWithProcessors, "the method");
    differ(a.hasHypervisor == b.hasHypervisor && a.hypervisor == b.hypervisor,
           "the hypervisor: '" + a.hypervisor + "' and '" + b.hypervisor + "'");
    differ(a.totals == b.totals, "the totals");
    // The caches: the same lines, sizes as printed; the nodes, memory as
    // printed. The text's summary and its words for no caches or no nodes
    // are the text's alone.
    differ(a.caches == b.caches, "--caches in the one and not the other");
    differ((a.cachesState == CachesListed) == (b.cachesState == CachesListed), "whether the caches are known");
    differ(a.cacheLines.size() == b.cacheLines.size(), "the number of caches");
    // Compared as printed lines, so the exact bytes play no part: the text reader has 0 for a
    // rounded size where the JSON reader has the number.
    for (size_t i = 0; i < a.cacheLines.size() && i < b.cacheLines.size(); ++i)
        differ(CacheText(a.cacheLines[i]) == CacheText(b.cacheLines[i]),
               "cache " + std::to_string(i + 1) + ": '" + CacheText(a.cacheLines[i]) + "' and '" +
                   CacheText(b.cacheLines[i]) + "'");
    differ((a.numa == NumaListed) == (b.numa == NumaListed), "whether NUMA nodes are listed");
    differ(a.nodes.size() == b.nodes.size(), "the number of NUMA nodes");
    for (size_t i = 0; i < a.nodes.size() && i < b.nodes.size(); ++i)
        differ(a.nodes[i].node == b.nodes[i].node && a.nodes[i].processors == b.nodes[i].processors &&
                   a.nodes[i].memory == b.nodes[i].memory,
               "NUMA node " + std::to_string(a.nodes[i].node));
    differ(a.note == b.note, "the note: '" + a.note + "' and '" + b.note + "'");
    return differences;
}
