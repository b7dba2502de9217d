// Reading the dump format: one statement a line, '#' comment lines, blank
// lines ignored, and every departure from the format an error with its line.
#include <cstdio>
#include <fstream>
#include <sstream>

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

// Hexadecimal, with or without 0x, leading zeros allowed, at most bits wide.
static NumberReading ParseHex(const std::string& text, unsigned bits, uint64_t& value)
{
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) return NumberMalformed;
    value = 0;
    bool tooWide = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return NumberMalformed;
        if (value >> (bits - 4)) tooWide = true;  // one more digit does not fit
        value = value << 4 | digit;
    }
    return tooWide ? NumberTooWide : NumberRead;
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

bool ParseDump(const std::string& text, const std::string& fileName, SimMachine& machine, std::string& error)
{
    machine = SimMachine{};
    bool haveMachine = false, haveSystem = false, haveProcessors = false, haveMask = false;
    bool seenKey[5] = {};
    int current = -1;  // section being read
    unsigned sections = 0;

    std::istringstream lines(text);
    std::string line;
    unsigned lineNumber = 0;
    auto fail = [&](const std::string& what) {
        error = fileName + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    // The message for a number that could not be read: what it stands for,
    // and whether it is no number at all or one too wide for its field.
    auto failNumber = [&](NumberReading reading, const std::string& what, const std::string& word, unsigned bits) {
        if (reading == NumberTooWide) return fail(what + " '" + word + "' does not fit in " + std::to_string(bits) + " bits");
        return fail("malformed " + what + " '" + word + "'");
    };

    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& statement = words[0];

        if (statement == "machine") {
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
                if (equals == std::string::npos) return fail("'" + words[w] + "' is not key=value");
                const std::string key = words[w].substr(0, equals), number = words[w].substr(equals + 1);
                int which = -1;
                for (int k = 0; k < 5; ++k)
                    if (key == keys[k]) which = k;
                if (which < 0) return fail("unknown system key '" + key + "'");
                if (seenKey[which]) return fail("repeated system key '" + key + "'");
                seenKey[which] = true;
                uint64_t value;
                if (which == 4) {
                    const NumberReading reading = ParseHex(number, 64, value);
                    if (reading != NumberRead) return failNumber(reading, "mask", number, 64);
                    machine.activeMask = value;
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
            if (reading == NumberMalformed) return fail("malformed cpu index '" + words[1] + "'");
            if (reading == NumberTooWide) return fail("cpu index " + words[1] + " above 63");
            if (machine.processors[index].recorded) return fail("repeated cpu index " + words[1]);
            machine.processors[index].recorded = true;
            current = int(index);
            ++sections;
        } else if (statement == "fault") {
            if (words.size() != 1) return fail("text after 'fault'");
            if (current < 0) return fail("'fault' before the first 'cpu'");
            machine.processors[current].faults = true;
        } else if (statement == "unreachable") {
            if (words.size() != 1) return fail("text after 'unreachable'");
            if (current < 0) return fail("'unreachable' before the first 'cpu'");
            SimProcessor& processor = machine.processors[current];
            if (processor.unreachable) return fail("second 'unreachable' in a section");
            if (processor.moves) return fail("'unreachable' and 'moved-to' in one section");
            processor.unreachable = true;
        } else if (statement == "moved-to") {
            if (words.size() != 2) return fail("'moved-to' takes one index");
            if (current < 0) return fail("'moved-to' before the first 'cpu'");
            uint64_t index;
            const NumberReading reading = ParseDecimal(words[1], simMaxProcessors - 1, index);
            if (reading == NumberMalformed) return fail("malformed 'moved-to' index '" + words[1] + "'");
            if (reading == NumberTooWide) return fail("'moved-to' index " + words[1] + " above 63");
            SimProcessor& processor = machine.processors[current];
            if (processor.moves) return fail("second 'moved-to' in a section");
            if (processor.unreachable) return fail("'unreachable' and 'moved-to' in one section");
            processor.moves = true;
            processor.movedTo = uint8_t(index);
        } else {
            if (!LooksLikeLeaf(statement)) return fail("unknown statement '" + statement + "'");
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
            SimProcessor& processor = machine.processors[current];
            if (processor.leaves.count(key)) return fail("leaf " + words[0] + " subleaf " + words[1] + " given twice");
            processor.leaves[key] = CpuidRegistersBlock{uint32_t(numbers[2]), uint32_t(numbers[3]), uint32_t(numbers[4]),
                                                 uint32_t(numbers[5])};
        }
    }

    if (!seenKey[0]) machine.oemId = 0;
    if (!seenKey[2]) machine.pageSize = 4096;
    if (!seenKey[3]) machine.processorType = 586;
    if (!haveProcessors) machine.numberOfProcessors = sections;
    if (!haveMask) {
        machine.activeMask = 0;
        for (unsigned i = 0; i < simMaxProcessors; ++i)
            if (machine.processors[i].recorded) machine.activeMask |= uint64_t(1) << i;
    }
    return true;
}

bool LoadDumpFile(const std::string& path, SimMachine& machine, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseDump(text.str(), path, machine, error);
}
