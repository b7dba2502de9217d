// Reading the dump format: one statement a line, '#' comment lines, blank
// lines ignored, and every departure from the format an error with its line.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/cpu_lists.h"
#include "platform/processor_groups.h"
#include "sim/machine.h"

static std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

enum NumberReading { NumberRead, NumberMalformed, NumberTooWide };

// A hexadecimal digit's value, -1 for any other character.
static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal, with or without 0x, leading zeros allowed, at most bits wide.
static NumberReading ParseHex(const std::string& text, unsigned bits, uint64_t& value)
{
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) return NumberMalformed;
    value = 0;
    bool tooWide = false;
    for (; at < text.size(); ++at) {
        const int digit = HexDigit(text[at]);
        if (digit < 0) return NumberMalformed;
        if (value >> (bits - 4)) tooWide = true;  // one more digit does not fit
        value = value << 4 | unsigned(digit);
    }
    return tooWide ? NumberTooWide : NumberRead;
}

// Hexadecimal of up to bits bits, with or without 0x, leading zeros
// allowed, into 64-bit words, the lowest first, with no words past the
// highest set bit.
static NumberReading ParseWideHex(const std::string& text, unsigned bits, std::vector<uint64_t>& words)
{
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) return NumberMalformed;
    for (size_t i = at; i < text.size(); ++i)
        if (HexDigit(text[i]) < 0) return NumberMalformed;
    while (at < text.size() && text[at] == '0') ++at;
    const size_t digits = text.size() - at;
    if (digits > 0 && (digits - 1) * 4 + std::bit_width(unsigned(HexDigit(text[at]))) > bits) return NumberTooWide;
    words.assign((digits + 15) / 16, 0);
    for (size_t position = 0; position < digits; ++position)  // from the lowest digit up
        words[position / 16] |= uint64_t(HexDigit(text[text.size() - 1 - position])) << (4 * (position % 16));
    return NumberRead;
}

// Decimal, leading zeros allowed, at most limit.
static NumberReading ParseDecimal(const std::string& text, uint64_t limit, uint64_t& value)
{
    if (text.empty()) return NumberMalformed;
    value = 0;
    bool tooLarge = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return NumberMalformed;
        if (!tooLarge) value = value * 10 + unsigned(c - '0');
        if (value > limit) tooLarge = true;  // and it grows no further, so it cannot wrap
    }
    return tooLarge ? NumberTooWide : NumberRead;
}

// Whether a statement's first word reads as a leaf: then the line is a
// register line, however malformed the rest of it.
static bool LooksLikeLeaf(const std::string& word)
{
    uint64_t value;
    return ParseHex(word, 64, value) != NumberMalformed;
}

// The version a recording names in its comment "# dump format version N",
// if the line is that comment.
static bool ReadVersionComment(const std::vector<std::string>& words, unsigned& version)
{
    if (words.size() != 5 || words[0] != "#" || words[1] != "dump" || words[2] != "format" || words[3] != "version")
        return false;
    uint64_t value;
    if (ParseDecimal(words[4], 1000000, value) != NumberRead) return false;
    version = unsigned(value);
    return true;
}

// From this version on a recording ends with 'end', so that one cut short
// is told from a whole one.
constexpr unsigned versionWithEnd = 3;
// The newest version this reader knows; a newer recording may hold what it
// would misread.
constexpr unsigned newestVersion = 3;

// A word of the recording as a message quotes it: at most a line's worth,
// so that a malformed value of many kilobytes gives a message of one line.
static std::string Shortened(const std::string& word)
{
    constexpr size_t longest = 40;
    if (word.size() <= longest) return word;
    std::string shortened = word.substr(0, longest);
    shortened += "... (";
    shortened += std::to_string(word.size());
    shortened += " characters)";
    return shortened;
}
static std::string Quoted(const std::string& word)
{
    std::string quoted(1, '\'');
    quoted += Shortened(word);
    quoted += '\'';
    return quoted;
}
constexpr char cutShort[] = "the recording ends before its 'end' statement: it was cut short";

// The processor's record, the vector grown to hold it.
static SimProcessor& ProcessorFor(SimMachine& machine, unsigned index)
{
    if (index >= machine.processors.size()) machine.processors.resize(index + 1);
    return machine.processors[index];
}

// The processor list of a 'node' or 'oscache' statement: the kernel's
// notation, or "none" for a node without processors.
static bool ParseStatementList(const std::string& word, bool noneAllowed, std::vector<uint64_t>& words,
                               std::string& problem)
{
    if (noneAllowed && word == "none") {
        words.clear();
        return true;
    }
    return ParseCpuList(word.data(), word.size(), words, problem);
}

// The key and value pairs after a statement's first words: each key one of
// keys and at most once. values[k] is the value of keys[k], empty where it
// is not given.
static bool ReadPairs(const std::vector<std::string>& words, size_t first, const std::vector<std::string>& keys,
                      const std::string& statement, std::vector<std::string>& values, std::string& problem)
{
    values.assign(keys.size(), std::string());
    std::vector<bool> seen(keys.size(), false);
    if ((words.size() - first) % 2 != 0) {
        problem = "'" + statement + "' takes key and value pairs after its first words";
        return false;
    }
    for (size_t w = first; w < words.size(); w += 2) {
        size_t k = 0;
        while (k < keys.size() && keys[k] != words[w]) ++k;
        if (k == keys.size()) {
            problem = "unknown '" + statement + "' key " + Quoted(words[w]);
            return false;
        }
        if (seen[k]) {
            problem = "repeated '" + statement + "' key " + Quoted(words[w]);
            return false;
        }
        seen[k] = true;
        values[k] = words[w + 1];
    }
    return true;
}

// Distances "10,21": decimal, each at most 255, separated by commas.
static bool ParseDistanceList(const std::string& word, std::vector<uint32_t>& distances)
{
    distances.clear();
    size_t at = 0;
    while (true) {
        const size_t comma = word.find(',', at);
        uint64_t value;
        if (ParseDecimal(word.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 255, value) !=
            NumberRead)
            return false;
        distances.push_back(uint32_t(value));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

static bool ParseCacheType(const std::string& word, uint8_t& type)
{
    static const char* const names[4] = {"unified", "instruction", "data", "trace"};
    static const PROCESSOR_CACHE_TYPE types[4] = {CacheUnified, CacheInstruction, CacheData, CacheTrace};
    for (int t = 0; t < 4; ++t)
        if (word == names[t]) return type = uint8_t(types[t]), true;
    return false;
}

// The lowest processor of words that the mask lacks, or -1.
static long ProcessorOutsideMask(const SimMachine& machine, const std::vector<uint64_t>& words)
{
    for (size_t g = 0; g < words.size(); ++g)
        for (unsigned bit = 0; bit < processorsPerGroup; ++bit)
            if ((words[g] >> bit & 1) && !SimInMask(machine, ProcessorNumberOf(unsigned(g), bit)))
                return long(ProcessorNumberOf(unsigned(g), bit));
    return -1;
}

bool ParseDump(const std::string& text, const std::string& fileName, SimMachine& machine, std::string& error)
{
    machine = SimMachine{};
    bool haveMachine = false, haveSystem = false, haveProcessors = false, haveMask = false, haveEnd = false;
    unsigned version = 1;
    bool seenKey[5] = {};
    int current = -1;  // section being read
    unsigned sections = 0;
    // The line of each node and cache, for their processors' check against
    // the mask once it is known.
    std::vector<unsigned> nodeLines, cacheLines;

    std::istringstream lines(text);
    std::string line;
    unsigned lineNumber = 0;
    // A recording that must end with 'end' and stops within its last line
    // before it was cut there: that, not the broken line, is what is wrong.
    auto fail = [&](const std::string& what) {
        const bool cut = version >= versionWithEnd && !haveEnd && lines.eof();
        error = fileName + ":" + std::to_string(lineNumber) + ": " + (cut ? cutShort : what);
        return false;
    };
    // The message for a number that could not be read: what it stands for,
    // and whether it is no number at all or one too wide for its field.
    auto failNumber = [&](NumberReading reading, const std::string& what, const std::string& word, unsigned bits) {
        if (reading == NumberTooWide) return fail(what + " " + Quoted(word) + " does not fit in " + std::to_string(bits) + " bits");
        return fail("malformed " + what + " " + Quoted(word));
    };

    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty()) continue;
        if (words[0][0] == '#') {
            if (ReadVersionComment(words, version) && version > newestVersion)
                return fail("format version " + std::to_string(version) + " is newer than this reader's (" +
                            std::to_string(newestVersion) + ")");
            continue;
        }
        const std::string& statement = words[0];
        if (haveEnd) return fail(Quoted(statement) + " after 'end'");

        if (statement == "end") {
            if (words.size() != 1) return fail("text after 'end'");
            haveEnd = true;
        } else if (statement == "machine") {
            if (haveMachine) return fail("second 'machine' line");
            haveMachine = true;
            const size_t start = line.find("machine") + 7;
            const size_t first = line.find_first_not_of(" \t", start);
            machine.name = first == std::string::npos ? "" : line.substr(first);
            while (!machine.name.empty() && (machine.name.back() == '\r' || machine.name.back() == ' '))
                machine.name.pop_back();
        } else if (statement == "system") {
            if (haveSystem) return fail("second 'system' line");
            if (current >= 0) return fail("'system' line after the first 'cpu'");
            haveSystem = true;
            static const char* const keys[5] = {"oemid", "processors", "pagesize", "type", "mask"};
            for (size_t w = 1; w < words.size(); ++w) {
                const size_t equals = words[w].find('=');
                if (equals == std::string::npos) return fail(Quoted(words[w]) + " is not key=value");
                const std::string key = words[w].substr(0, equals), number = words[w].substr(equals + 1);
                int which = -1;
                for (int k = 0; k < 5; ++k)
                    if (key == keys[k]) which = k;
                if (which < 0) return fail("unknown system key " + Quoted(key));
                if (seenKey[which]) return fail("repeated system key " + Quoted(key));
                seenKey[which] = true;
                uint64_t value;
                if (which == 4) {
                    const NumberReading reading = ParseWideHex(number, simMaxProcessors, machine.activeMask);
                    if (reading != NumberRead) return failNumber(reading, "mask", number, simMaxProcessors);
                    haveMask = true;
                    continue;
                }
                const NumberReading reading = ParseDecimal(number, 0xFFFFFFFFu, value);
                if (reading != NumberRead) return failNumber(reading, key, number, 32);
                const uint32_t field = uint32_t(value);
                if (which == 0) machine.oemId = field;
                if (which == 1) machine.numberOfProcessors = field, haveProcessors = true;
                if (which == 2) machine.pageSize = field;
                if (which == 3) machine.processorType = field;
            }
        } else if (statement == "cpu") {
            if (words.size() != 2) return fail("'cpu' takes one index");
            uint64_t index;
            const NumberReading reading = ParseDecimal(words[1], simMaxProcessors - 1, index);
            if (reading == NumberMalformed) return fail("malformed cpu index " + Quoted(words[1]));
            if (reading == NumberTooWide)
                return fail("cpu index " + Shortened(words[1]) + " above " + std::to_string(simMaxProcessors - 1));
            SimProcessor& processor = ProcessorFor(machine, unsigned(index));
            if (processor.recorded) return fail("repeated cpu index " + Shortened(words[1]));
            processor.recorded = true;
            current = int(index);
            ++sections;
        } else if (statement == "fault") {
            if (words.size() != 1) return fail("text after 'fault'");
            if (current < 0) return fail("'fault' before the first 'cpu'");
            machine.processors[size_t(current)].faults = true;
        } else if (statement == "unreachable") {
            if (words.size() != 1) return fail("text after 'unreachable'");
            if (current < 0) return fail("'unreachable' before the first 'cpu'");
            SimProcessor& processor = machine.processors[size_t(current)];
            if (processor.unreachable) return fail("second 'unreachable' in a section");
            if (processor.moves) return fail("'unreachable' and 'moved-to' in one section");
            processor.unreachable = true;
        } else if (statement == "moved-to") {
            if (words.size() != 2) return fail("'moved-to' takes one index");
            if (current < 0) return fail("'moved-to' before the first 'cpu'");
            uint64_t index;
            const NumberReading reading = ParseDecimal(words[1], simMaxProcessors - 1, index);
            if (reading == NumberMalformed) return fail("malformed 'moved-to' index " + Quoted(words[1]));
            if (reading == NumberTooWide)
                return fail("'moved-to' index " + Shortened(words[1]) + " above " + std::to_string(simMaxProcessors - 1));
            SimProcessor& processor = machine.processors[size_t(current)];
            if (processor.moves) return fail("second 'moved-to' in a section");
            if (processor.unreachable) return fail("'unreachable' and 'moved-to' in one section");
            processor.moves = true;
            processor.movedTo = uint32_t(index);
        } else if (statement == "node") {
            if (words.size() < 2) return fail("'node' takes a number, then key and value pairs");
            uint64_t number;
            const NumberReading reading = ParseDecimal(words[1], 0xFFFF, number);
            if (reading != NumberRead) return failNumber(reading, "node number", words[1], 16);
            std::vector<std::string> values;
            std::string problem;
            if (!ReadPairs(words, 2, {"cpus", "memory", "distances"}, "node", values, problem)) return fail(problem);
            if (values[0].empty()) return fail("'node' lacks its 'cpus'");
            SimNode node{uint32_t(number), {}, false, 0, {}};
            if (!ParseStatementList(values[0], true, node.processors, problem))
                return fail("node cpus " + Quoted(values[0]) + ": " + problem);
            if (!values[1].empty()) {
                const NumberReading memory = ParseDecimal(values[1], (uint64_t(1) << 60) - 1, node.memory);
                if (memory != NumberRead) return failNumber(memory, "node memory", values[1], 60);
                node.memoryKnown = true;
            }
            if (!values[2].empty() && !ParseDistanceList(values[2], node.distances))
                return fail("malformed node distances " + Quoted(values[2]) + ": decimal numbers up to 255, with commas");
            auto at = machine.nodes.begin();
            while (at != machine.nodes.end() && at->node < node.node) ++at;
            if (at != machine.nodes.end() && at->node == node.node) return fail("node " + std::to_string(number) + " given twice");
            nodeLines.insert(nodeLines.begin() + (at - machine.nodes.begin()), lineNumber);
            machine.nodes.insert(at, node);
        } else if (statement == "oscache") {
            if (words.size() < 3) return fail("'oscache' takes a level and a type, then key and value pairs");
            uint64_t level;
            if (words[1].size() < 2 || words[1][0] != 'L' || ParseDecimal(words[1].substr(1), 255, level) != NumberRead ||
                level == 0)
                return fail("malformed cache level " + Quoted(words[1]) + ": L and a number from 1 to 255");
            SimCache cache{uint8_t(level), 0, 0, 0, 0, {}};
            if (!ParseCacheType(words[2], cache.type))
                return fail("unknown cache type " + Quoted(words[2]) + ": data, instruction, unified or trace");
            std::vector<std::string> values;
            std::string problem;
            if (!ReadPairs(words, 3, {"size", "ways", "line", "cpus"}, "oscache", values, problem)) return fail(problem);
            static const char* const keys[4] = {"size", "ways", "line", "cpus"};
            for (int k = 0; k < 4; ++k)
                if (values[size_t(k)].empty()) return fail(std::string("'oscache' lacks its '") + keys[k] + "'");
            uint64_t size, ways, lineSize;
            NumberReading reading = ParseDecimal(values[0], 0xFFFFFFFFu, size);
            if (reading != NumberRead) return failNumber(reading, "cache size", values[0], 32);
            reading = ParseDecimal(values[1], 255, ways);
            if (reading != NumberRead) return failNumber(reading, "cache ways", values[1], 8);
            reading = ParseDecimal(values[2], 0xFFFF, lineSize);
            if (reading != NumberRead) return failNumber(reading, "cache line", values[2], 16);
            cache.size = uint32_t(size);
            cache.ways = uint8_t(ways);
            cache.line = uint16_t(lineSize);
            if (!ParseStatementList(values[3], false, cache.processors, problem))
                return fail("oscache cpus " + Quoted(values[3]) + ": " + problem);
            for (const SimCache& other : machine.osCaches)
                if (other.level == cache.level && other.type == cache.type && other.processors == cache.processors)
                    return fail("the cache " + words[1] + " " + words[2] + " of cpus " + Shortened(values[3]) +
                                " given twice");
            cacheLines.push_back(lineNumber);
            machine.osCaches.push_back(cache);
        } else {
            if (!LooksLikeLeaf(statement)) return fail("unknown statement " + Quoted(statement));
            if (words.size() != 7 || words[2] != "=>")
                return fail("register line is not '<leaf> <subleaf> => <eax> <ebx> <ecx> <edx>'");
            if (current < 0) return fail("register line before the first 'cpu'");
            static const char* const fields[6] = {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"};
            uint64_t numbers[6];
            for (int n = 0; n < 6; ++n) {
                const std::string& word = words[size_t(n < 2 ? n : n + 1)];
                const NumberReading reading = ParseHex(word, 32, numbers[n]);
                if (reading != NumberRead) return failNumber(reading, fields[n], word, 32);
            }
            const uint64_t key = SimLeafKey(uint32_t(numbers[0]), uint32_t(numbers[1]));
            SimProcessor& processor = machine.processors[size_t(current)];
            if (processor.leaves.count(key)) return fail("leaf " + Shortened(words[0]) + " subleaf " + Shortened(words[1]) + " given twice");
            processor.leaves[key] = CpuidRegistersBlock{uint32_t(numbers[2]), uint32_t(numbers[3]), uint32_t(numbers[4]),
                                                 uint32_t(numbers[5])};
        }
    }

    if (version >= versionWithEnd && !haveEnd) return fail(cutShort);

    if (!seenKey[0]) machine.oemId = 0;
    if (!seenKey[2]) machine.pageSize = 4096;
    if (!seenKey[3]) machine.processorType = 586;
    if (!haveProcessors) machine.numberOfProcessors = sections;
    if (!haveMask) {
        for (unsigned i = 0; i < machine.processors.size(); ++i) {
            if (!machine.processors[i].recorded) continue;
            if (machine.activeMask.size() <= GroupOfProcessor(i)) machine.activeMask.resize(GroupOfProcessor(i) + 1);
            machine.activeMask[GroupOfProcessor(i)] |= uint64_t(1) << BitOfProcessor(i);
        }
    }
    // A node's or a cache's processors are the machine's.
    for (size_t n = 0; n < machine.nodes.size(); ++n) {
        const long outside = ProcessorOutsideMask(machine, machine.nodes[n].processors);
        lineNumber = nodeLines[n];
        if (outside >= 0)
            return fail("node " + std::to_string(machine.nodes[n].node) + " names processor " + std::to_string(outside) +
                        ", which is not in the mask");
    }
    for (size_t c = 0; c < machine.osCaches.size(); ++c) {
        const long outside = ProcessorOutsideMask(machine, machine.osCaches[c].processors);
        lineNumber = cacheLines[c];
        if (outside >= 0)
            return fail("oscache names processor " + std::to_string(outside) + ", which is not in the mask");
    }
    return true;
}

// A recording made on Windows may come as UTF-16LE (what PowerShell 5.1's
// redirection writes) or as UTF-8 with a byte-order mark: both read as the
// same text. Characters beyond ASCII, which only a machine name may hold,
// become UTF-8.
static bool DecodeText(std::string& bytes, std::string& problem)
{
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
        return true;
    }
    if (bytes.compare(0, 2, "\xFF\xFE") != 0) {
        // Text of ASCII characters in UTF-16LE, its mark lost: every second
        // byte zero, which no recording's text holds.
        if (bytes.size() >= 4 && bytes[0] != '\0' && bytes[1] == '\0' && bytes[3] == '\0') {
            problem = "looks like UTF-16 without a byte-order mark: save it as UTF-8";
            return false;
        }
        return true;
    }
    if (bytes.size() % 2 != 0) {
        problem = "the UTF-16 text ends within a character: it was cut short";
        return false;
    }
    std::string text;
    for (size_t at = 2; at < bytes.size(); at += 2) {
        const unsigned unit = uint8_t(bytes[at]) | unsigned(uint8_t(bytes[at + 1])) << 8;
        if (unit < 0x80) {
            text += char(unit);
        } else if (unit < 0x800) {
            text += char(0xC0 | unit >> 6);
            text += char(0x80 | (unit & 0x3F));
        } else {
            // Surrogate halves are kept as they are: no statement has them.
            text += char(0xE0 | unit >> 12);
            text += char(0x80 | (unit >> 6 & 0x3F));
            text += char(0x80 | (unit & 0x3F));
        }
    }
    bytes = text;
    return true;
}

bool LoadDumpFile(const std::string& path, SimMachine& machine, std::string& error)
{
    // The system's own reason for a file that cannot be read, a directory
    // among them.
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
    const bool failed = std::ferror(file) != 0;
    const int reason = errno;
    std::fclose(file);
    if (failed) {
        error = path + ": cannot be read: " + std::strerror(reason != 0 ? reason : EIO);
        return false;
    }
    if (bytes.empty()) {
        error = path + ": the file is empty";
        return false;
    }
    std::string problem;
    if (!DecodeText(bytes, problem)) {
        error = path + ": " + problem;
        return false;
    }
    return ParseDump(bytes, path, machine, error);
}

bool SimInMask(const SimMachine& machine, unsigned n)
{
    return GroupOfProcessor(n) < machine.activeMask.size() &&
           (machine.activeMask[GroupOfProcessor(n)] >> BitOfProcessor(n) & 1);
}
