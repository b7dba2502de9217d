// The report's grammar, line by line: the heading, the five hardware
// fields, the mask's further blocks, then the abort, or the identification
// and the processor lines. Numbers are written as the program writes them:
// decimal or 0x and lower-case hexadecimal, no leading zeros.
#include "report_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>
#include <tuple>

// The labels serve both directions: the readers match them and ProcessorText, TotalsText,
// CacheText, MaskText and ReportForWidth print them. Blanks at their ends are part of the format,
// and a changed label changes what is accepted and what is expected together.
static const char heading[] = "Hardware information: ";
static const char oemLabel[] = "  OEM ID: ";
static const char processorsLabel[] = "  Number of processors: ";
static const char pageLabel[] = "  Page size: ";
static const char typeLabel[] = "  Processor type: ";
static const char maskLabel[] = "  Active processor mask: ";
// Differs from maskLabel in the blank instead of the colon, so the loop over further blocks does
// not take the first mask line for one.
static const char blockLabel[] = "  Active processor mask ";
static const char abortText[] = "No CPUID, program aborted";
static const char identificationLabel[] = "  CPUID  ";
// Contains the "0x" already, which is why the signature after it is read by Number and not by Hex.
static const char signatureLabel[] = "  ID= 0x";
static const char cpuLabel[] = "  cpu ";
static const char notExaminedLabel[] = ", not examined: ";
static const char apicLabel[] = ", Initial APIC-ID ";
static const char packageLabel[] = ", Package-ID ";
static const char coreLabel[] = ", Core-ID ";
static const char smtLabel[] = ", SMT-ID ";
static const char noHttText[] = ", no HTT/SMT ";
// The word "Initial" in apicLabel is what tells the legacy form from this one; Processor chooses
// the form by it.
static const char leavesApicLabel[] = ", APIC-ID ";
static const char hypervisorLabel[] = "  Hypervisor: \"";
static const char totalsLabel[] = "  Totals: ";
static const char totalsNone[] = "no processor examined";
// The index in this array is used for the counts and for fewestOfType and mostOfType as well, and
// it is the order in which the totals line gives the types.
static const char* const coreTypes[] = {"P-core", "E-core", "LP-core"};
static const char cacheLabel[] = " cache ";
static const char nodeLabel[] = "  NUMA node ";
static const char nodesLabel[] = "  NUMA nodes: ";
// SummaryLine does not use these; CachesSection maps the first to NumaNoneReported and the second
// to NumaNotRecorded, by position.
static const char* const nodesNone[] = {"none reported by the system", "not recorded"};
static const char summaryLabel[] = "  Caches: ";
static const char summaryNotKnown[] = "not known: ";
// The position is the power of 1024: B is 0, K is 1, M is 2 and G is 3.
static const char* const sizeUnits = "BKMG";
// Starts at KiB, so an index here is one less than the power of 1024, unlike in sizeUnits.
static const char* const memoryUnits[] = {"KiB", "MiB", "GiB", "TiB"};
const char reasonUnstarted[] = "no worker thread could be started";
const char reasonUnpinned[] = "the system did not let a thread run on it";
const char reasonMoved[] = "its worker thread ran on another processor";
static constexpr size_t vendorBytes = 12;  // the most the vendor text holds

// A cursor over the report's text: where it is, and which line it reads.
struct Cursor {
    // A reference, so a Cursor can be copied but not assigned. To go back, the code copies at, and
    // where needed line, from a saved Cursor; to try something, it works on a copy called probe.
    const std::string& text;
    size_t at;
    unsigned line;
};

// Moves the cursor past word on a match and leaves it where it was otherwise, so alternatives can
// be tried one after another. Since compare throws when at lies beyond the end of the text,
// callers must keep it within.
static bool Literal(Cursor& c, const char* word)
{
    const std::string w(word);
    if (c.text.compare(c.at, w.size(), w) != 0) return false;
    c.at += w.size();
    return true;
}

// Uppercase hexadecimal digits are refused, as the program prints lowercase. value is set on
// success alone.
static bool Digit(char ch, unsigned base, unsigned& value)
{
    if (ch >= '0' && ch <= '9') value = unsigned(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') value = unsigned(ch - 'a' + 10);
    else return false;
    return true;
}

// A number without leading zeros that fits limit.
static bool Number(Cursor& c, unsigned base, uint64_t limit, uint64_t& value)
{
    const size_t start = c.at;
    unsigned digit;
    value = 0;
    while (c.at < c.text.size() && Digit(c.text[c.at], base, digit)) {
        // Tests whether the next step would pass limit, without computing it. For 4294967295, at
        // 429496729 a digit 5 gives (limit - 5) / 10 = 429496729 and passes; a digit 6 gives
        // 429496728 and is refused.
        if (value > (limit - digit) / base) return false;
        value = value * base + digit;
        c.at++;
    }
    // At least one digit, and no zero in front unless it stands alone: "0" passes, "07" does not.
    // The cursor may have moved on failure, so callers that want to try something else need a
    // probe.
    return c.at > start && !(c.text[start] == '0' && c.at - start > 1);
}

static bool Decimal(Cursor& c, uint32_t& value)
{
    uint64_t v;
    if (!Number(c, 10, UINT32_MAX, v)) return false;
    value = uint32_t(v);
    return true;
}

static bool Hex(Cursor& c, uint64_t& value) { return Literal(c, "0x") && Number(c, 16, UINT64_MAX, value); }

// The end of the line that began at start: LF or CR LF, or the end of the
// text. A CR anywhere else in the line is not the program's.
static bool LineEndAt(Cursor& c, size_t start, Report& report)
{
    LineEnd end;
    size_t next = c.at;
    if (c.text.compare(c.at, 2, "\r\n") == 0) {
        end = EndCrLf;
        next += 2;
    } else if (c.text.compare(c.at, 1, "\n") == 0) {
        end = EndLf;
        next += 1;
    } else if (c.at == c.text.size()) {
        // The end of the text counts as a line end of its own kind. Callers that need a real line
        // feed look at report.ends.back() afterwards.
        end = EndNone;
    } else {
        return false;
    }
    // texts and ends grow together, one entry to each line read, so that the same index belongs to
    // the same line. The text is kept without its line end.
    report.texts.push_back(c.text.substr(start, c.at - start));
    report.ends.push_back(end);
    c.at = next;
    c.line++;
    return true;
}

// Sets error to the line number, what was expected and the whole line around the cursor. It
// returns false so that callers can return its result directly.
static bool Fail(const Cursor& c, const std::string& what, std::string& error)
{
    const size_t end = c.text.find('\n', c.at);
    // The search starts one before the cursor: when the cursor stands on a line feed, that one
    // ends the line wanted and must not be taken for its beginning. In "ab\ncd", position 4 shows
    // "cd" and position 2 shows "ab".
    size_t start = c.text.rfind('\n', c.at == 0 ? 0 : c.at - 1);
    start = start == std::string::npos || c.at == 0 ? 0 : start + 1;
    std::string shown = c.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A carriage return would be invisible in the message, or garble it on a terminal, so it is
    // shown as a caret.
    for (char& ch : shown)
        if (ch == '\r') ch = '^';
    error = "line " + std::to_string(c.line) + ": " + what + ": '" + shown + "'";
    return false;
}

// A hardware field "LABEL<decimal>".
static bool Field(Cursor& c, const char* label, uint32_t& value, Report& report, std::string& error)
{
    // The start is kept because LineEndAt stores the line from there, label included.
    const size_t start = c.at;
    if (!Literal(c, label) || !Decimal(c, value) || !LineEndAt(c, start, report))
        return Fail(c, std::string("not the line '") + label + "N'", error);
    return true;
}

// The identification line. The vendor is the processor's text, up to 12
// bytes of any value: the longest that the signature and a line end follow.
static bool Identification(Cursor& c, Report& report)
{
    const size_t start = c.at;
    if (!Literal(c, identificationLabel)) return false;
    const size_t vendorAt = c.at;
    // Runs from 12 down to 0, as the decrement happens before the body. Going from the longest
    // keeps a vendor text that itself contains the signature's label whole.
    for (size_t length = vendorBytes + 1; length-- > 0;) {
        Cursor probe{c.text, vendorAt + length, c.line};
        uint64_t signature;
        // The bound is tested first, because compare in Literal throws for a position beyond the
        // text.
        if (vendorAt + length > c.text.size() || !Literal(probe, signatureLabel) ||
            !Number(probe, 16, UINT32_MAX, signature))
            continue;
        // A real line end is demanded, so a report cut off within or right after the signature is
        // refused rather than read with a shortened number.
        if (c.text.compare(probe.at, 1, "\n") != 0 && c.text.compare(probe.at, 2, "\r\n") != 0) continue;
        report.vendor = c.text.substr(vendorAt, length);
        report.signature = uint32_t(signature);
        c.at = probe.at;
        return LineEndAt(c, start, report);
    }
    return false;
}

// ", NAME-ID V": a level's name is letters and digits, not "Core" or "SMT".
static bool Level(Cursor& c, LevelId& level)
{
    // Works on a copy, so that c stays in front of the comma when this is not a level.
    // LeavesProcessor depends on it: it reads ", Core-ID " from there.
    Cursor probe = c;
    if (!Literal(probe, ", ")) return false;
    const size_t nameAt = probe.at;
    while (probe.at < c.text.size() && std::isalnum(static_cast<unsigned char>(c.text[probe.at]))) probe.at++;
    level.name = c.text.substr(nameAt, probe.at - nameAt);
    // "Core" and "SMT" have the same shape as a level but are the fixed fields after the levels;
    // refusing them ends the loop in LeavesProcessor.
    if (level.name.empty() || level.name == "Core" || level.name == "SMT" || !Literal(probe, "-ID ") ||
        !Decimal(probe, level.id))
        return false;
    c.at = probe.at;
    return true;
}

// Starts behind ", APIC-ID ", which Processor has taken. The levels between package and core may
// be none, and their order is kept.
static bool LeavesProcessor(Cursor& c, ProcessorLine& p)
{
    p.leavesForm = true;
    if (!Decimal(c, p.apicId) || !Literal(c, packageLabel) || !Decimal(c, p.packageId)) return false;
    for (LevelId level; Level(c, level);) p.levels.push_back(level);
    if (!Literal(c, coreLabel) || !Decimal(c, p.coreId) || !Literal(c, smtLabel) || !Decimal(c, p.smtId))
        return false;
    // The type is optional and must reach to the line's end. Anything else after the SMT-ID leaves
    // the cursor in place, and LineEndAt in Processor then refuses the line.
    for (const char* type : coreTypes) {
        Cursor probe = c;
        if (Literal(probe, ", ") && Literal(probe, type) &&
            (probe.at == c.text.size() || c.text[probe.at] == '\n' || c.text[probe.at] == '\r')) {
            p.coreType = type;
            c.at = probe.at;
        }
    }
    return true;
}

static bool Processor(Cursor& c, Report& report)
{
    const size_t start = c.at;
    ProcessorLine p{};
    if (!Literal(c, cpuLabel) || !Decimal(c, p.cpu)) return false;
    // An unexamined line has a reason instead of IDs and is the same in both runs, so leavesForm
    // stays false and ReadReport exempts it from its test of the form.
    if (Literal(c, notExaminedLabel)) {
        const size_t reasonAt = c.at;
        while (c.at < c.text.size() && c.text[c.at] != '\n' && c.text[c.at] != '\r') c.at++;
        p.reason = c.text.substr(reasonAt, c.at - reasonAt);
        if (p.reason.empty() || !LineEndAt(c, start, report)) return false;
        report.lines.push_back(p);
        return true;
    }
    p.examined = true;
    if (Literal(c, leavesApicLabel)) {
        if (!LeavesProcessor(c, p)) return false;
    } else {
        if (!Literal(c, apicLabel) || !Decimal(c, p.apicId) || !Literal(c, packageLabel) ||
            !Decimal(c, p.packageId) || !Literal(c, coreLabel) || !Decimal(c, p.coreId))
            return false;
        // The legacy line closes with either this text or an SMT-ID; one of them has to be there.
        if (Literal(c, noHttText)) p.noHtt = true;
        else if (!Literal(c, smtLabel) || !Decimal(c, p.smtId)) return false;
    }
    // The line is added after its end has been read, so a malformed line leaves no entry in
    // report.lines.
    if (!LineEndAt(c, start, report)) return false;
    report.lines.push_back(p);
    return true;
}

// The hypervisor's signature as printed: printable ASCII, with the quote
// and the backslash escaped, and \xNN for any other byte.
static bool Hypervisor(Cursor& c, Report& report)
{
    const size_t start = c.at;
    if (!Literal(c, hypervisorLabel)) return false;
    const size_t signatureAt = c.at;
    for (;;) {
        if (c.at >= c.text.size()) return false;
        const char ch = c.text[c.at];
        // An unescaped quote closes the signature. Escaped ones do not come here, since the branch
        // for the backslash steps over them.
        if (ch == '"') break;
        // Bytes from 0x80 up are refused whether char is signed or not: they are negative in the
        // one case and above 0x7E in the other.
        if (ch < 0x20 || ch > 0x7E) return false;
        if (ch == '\\') {
            const char next = c.at + 1 < c.text.size() ? c.text[c.at + 1] : '\0';
            unsigned digit;
            if (next == 'x') {
                if (c.at + 3 >= c.text.size() || !Digit(c.text[c.at + 2], 16, digit) ||
                    !Digit(c.text[c.at + 3], 16, digit))
                    return false;
                // Backslash, x and two digits, four characters in all. The digits are checked but
                // not decoded, as the signature is kept in its printed form.
                c.at += 4;
                continue;
            }
            if (next != '"' && next != '\\') return false;
            // Steps over the backslash; the increment below then takes the escaped character.
            c.at++;
        }
        c.at++;
    }
    // Kept with its escapes, which is the form PrintedSignature makes from the JSON document, so
    // the two compare as plain strings.
    report.hypervisor = c.text.substr(signatureAt, c.at - signatureAt);
    c.at++;
    if (!LineEndAt(c, start, report)) return false;
    // Set after the whole line has been read, because ReadReport takes this flag as a sign of a
    // leaves run.
    report.hasHypervisor = true;
    return true;
}

// "N WORD" or "N WORDs", the plural unless N is 1.
static bool Counted(Cursor& c, const char* word, uint32_t& n)
{
    if (!Decimal(c, n) || !Literal(c, " ") || !Literal(c, word)) return false;
    // After "1 package" the cursor stays in front of any "s", and the caller's next literal then
    // refuses "1 packages".
    if (n != 1 && !Literal(c, "s")) return false;
    return true;
}

// "2 threads", "1-2 threads", "1 thread".
static bool ThreadCounts(Cursor& c, uint32_t& fewest, uint32_t& most)
{
    if (!Decimal(c, fewest)) return false;
    most = fewest;
    // A range must rise, so "2-2 threads" is refused; one number stands for both fewest and most.
    if (Literal(c, "-") && (!Decimal(c, most) || most <= fewest)) return false;
    // The word goes by the larger number: "1-2 threads", but "1 thread".
    return Literal(c, most == 1 ? " thread" : " threads");
}

static bool TotalsLine(Cursor& c, Report& report)
{
    const size_t start = c.at;
    Totals& t = report.totals;
    if (!Literal(c, totalsLabel)) return false;
    if (Literal(c, totalsNone)) {
        t.none = true;
        return LineEndAt(c, start, report);
    }
    if (!Counted(c, "package", t.packages) || !Literal(c, ", ") || !Counted(c, "core", t.cores)) return false;
    if (Literal(c, " (")) {
        uint32_t* counts[] = {&t.pCores, &t.eCores, &t.lpCores};
        bool first = true;
        // The types come in a fixed order and one with no cores is left out. For "6 P-cores of 2
        // threads, 8 E-cores of 1 thread" the first two rounds match and the third does not,
        // leaving the cursor at the closing parenthesis.
        for (size_t type = 0; type < 3; ++type) {
            Cursor probe = c;
            uint32_t n;
            // A mismatch here means that this type is not listed, so it is passed over with c
            // unmoved. A type printed with 0 cores is passed over as well and then fails at the
            // parenthesis.
            if ((!first && !Literal(probe, ", ")) || !Counted(probe, coreTypes[type], n) || n == 0) continue;
            // Once the count and its type have matched, the threads must follow; from here a
            // mismatch is a malformed line, not an absent type.
            if (!Literal(probe, " of ") || !ThreadCounts(probe, t.fewestOfType[type], t.mostOfType[type])) return false;
            *counts[type] = n;
            c.at = probe.at;
            first = false;
        }
        // Parentheses without any type in them are refused.
        if (first || !Literal(c, ")")) return false;
    }
    if (!Literal(c, ", ") || !Counted(c, "logical processor", t.logical) || !Literal(c, ", ") ||
        !ThreadCounts(c, t.fewestThreads, t.mostThreads) || !Literal(c, " per core"))
        return false;
    return LineEndAt(c, start, report);
}

// Up to the line's end (not taking it).
static std::string RestOfLine(Cursor& c)
{
    const size_t from = c.at;
    while (c.at < c.text.size() && c.text[c.at] != '\n' && c.text[c.at] != '\r') c.at++;
    return c.text.substr(from, c.at - from);
}

// A list of processors in the report's ranges, ascending, each run of two
// or more written as a range: read, and printed again the same.
static bool CpuList(Cursor& c, std::vector<uint32_t>& cpus)
{
    const size_t from = c.at;
    // Takes every digit, comma and hyphen first and judges the list afterwards. In "0-3, 16 GiB"
    // this stops at the blank, with one comma too many, which the next step gives back to the
    // caller.
    while (c.at < c.text.size() && (std::isdigit(static_cast<unsigned char>(c.text[c.at])) || c.text[c.at] == ',' ||
                                     c.text[c.at] == '-'))
        c.at++;
    if (c.at > from && c.text[c.at - 1] == ',') c.at--;  // the comma after the list
    const std::string list = c.text.substr(from, c.at - from);
    cpus.clear();
    size_t at = 0;
    while (at < list.size()) {
        // A cursor over the list alone, so that reading cannot run on into the rest of the line.
        // Its line number is not used.
        Cursor probe{list, at, 0};
        uint32_t first, last;
        if (!Decimal(probe, first)) return false;
        last = first;
        if (Literal(probe, "-") && !Decimal(probe, last)) return false;
        // Each range must begin above the last processor taken, which refuses overlaps, repeats
        // and a wrong order.
        if (last < first || (!cpus.empty() && first <= cpus.back())) return false;
        // The counter has 64 bits because last may be UINT32_MAX: a 32-bit one would wrap to 0 and
        // the loop would not end.
        for (uint64_t cpu = first; cpu <= last; cpu++) cpus.push_back(uint32_t(cpu));
        at = probe.at;
        if (at < list.size() && !Literal(probe, ",")) return false;
        at = probe.at;
        // The list ended with a comma, so a range was still to come.
        if (at == list.size() && list.back() == ',') return false;
    }
    // Printing the numbers again catches lists that are right in content but not in form: "0,1"
    // would be printed as "0-1", and "3-3" as "3".
    return !cpus.empty() && CpuRanges(cpus) == list;
}

// A size as the cache lines print it: a whole number, or one with one
// decimal where rounded, of the largest unit of which it is at least one.
static bool CacheSize(Cursor& c, std::string& size, uint64_t& bytes)
{
    const size_t from = c.at;
    uint32_t whole, tenth = 0;
    if (!Decimal(c, whole) || whole == 0) return false;
    const bool rounded = Literal(c, ".");
    if (rounded) {
        if (c.at >= c.text.size() || !std::isdigit(static_cast<unsigned char>(c.text[c.at]))) return false;
        tenth = uint32_t(c.text[c.at++] - '0');
    }
    if (c.at >= c.text.size()) return false;
    // strchr also finds the terminating zero when asked for one, so a zero byte in the text gives
    // a pointer to the end of sizeUnits; the test of *unit refuses it.
    const char* unit = std::strchr(sizeUnits, c.text[c.at]);
    if (!unit || !*unit) return false;
    c.at++;
    const unsigned power = unsigned(unit - sizeUnits);
    // Below the next unit (the largest the next unit's 1.0 can round from).
    if (power < 3 && (whole > 1024 || (whole == 1024 && tenth > 0))) return false;
    // Bytes are whole, so "1.5B" cannot come from SizeAsReported.
    if (power == 0 && rounded) return false;
    size = c.text.substr(from, c.at - from);
    // A rounded size does not tell its bytes, and 0 marks that. "32K" gives 32 << 10, which is
    // 32768.
    bytes = rounded ? 0 : uint64_t(whole) << (10 * power);
    return true;
}

static bool CacheLineText(Cursor& c, Report& report)
{
    const size_t start = c.at;
    ReportedCache cache{};
    if (!Literal(c, "  L") || !Decimal(c, cache.level) || cache.level == 0) return false;
    // Unified caches have no letter, so "L2" becomes 'u' simply because neither letter follows.
    cache.type = Literal(c, "d") ? 'd' : Literal(c, "i") ? 'i' : 'u';
    if (!Literal(c, cacheLabel) || !Decimal(c, cache.number) || !Literal(c, ": ") ||
        !CacheSize(c, cache.size, cache.bytes) || !Literal(c, ", "))
        return false;
    // A fully associative cache keeps ways at 0, the value from which CacheText prints these words
    // again. A printed "0-way" is refused, so 0 has this one meaning.
    if (!Literal(c, "fully associative") && (!Decimal(c, cache.ways) || cache.ways == 0 || !Literal(c, "-way")))
        return false;
    if (!Literal(c, ", ") || !Decimal(c, cache.line) || cache.line == 0 || !Literal(c, "-byte lines, ") ||
        !Decimal(c, cache.sets) || cache.sets == 0 || !Literal(c, cache.sets == 1 ? " set" : " sets"))
        return false;
    cache.inclusive = Literal(c, ", inclusive");
    if (!Literal(c, ", processors ") || !CpuList(c, cache.processors) || !LineEndAt(c, start, report)) return false;
    report.cacheLines.push_back(cache);
    return true;
}

static bool NodeLine(Cursor& c, Report& report)
{
    const size_t start = c.at;
    NumaNode node{};
    if (!Literal(c, nodeLabel) || !Decimal(c, node.node) || !Literal(c, ": processors ") ||
        !CpuList(c, node.processors) || !Literal(c, ", "))
        return false;
    // memory stays empty for "memory not known", the same as for null in the JSON document.
    if (!Literal(c, "memory not known")) {
        const size_t from = c.at;
        uint32_t amount;
        if (!Decimal(c, amount) || amount == 0 || !Literal(c, " ")) return false;
        size_t unit = 0;
        while (unit < 4 && !Literal(c, memoryUnits[unit])) unit++;
        // No unit matched, or the amount should have been given in the next one: "1024 MiB" is "1
        // GiB" to MemoryAsReported. TiB is the largest, so it has no upper bound.
        if (unit == 4 || (unit < 3 && amount >= 1024)) return false;
        node.memory = c.text.substr(from, c.at - from);
    }
    if (!LineEndAt(c, start, report)) return false;
    report.nodes.push_back(node);
    return true;
}

// Reads one of three forms: not known with a reason, no processor examined, or the list of parts.
// cachesState tells which it was, and SummaryProblem later compares the parts with the cache
// lines.
static bool SummaryLine(Cursor& c, Report& report)
{
    const size_t start = c.at;
    if (!Literal(c, summaryLabel)) return false;
    if (Literal(c, summaryNotKnown)) {
        report.cachesState = CachesNotKnown;
        report.cachesReason = RestOfLine(c);
        return !report.cachesReason.empty() && LineEndAt(c, start, report);
    }
    if (Literal(c, totalsNone)) {
        report.cachesState = CachesNoneExamined;
        return LineEndAt(c, start, report);
    }
    report.cachesState = CachesListed;
    std::string name;
    do {
        CachePart part{};
        // A part may leave its name out when it is that of the part before: in "L1d 48K x 6, 32K x
        // 8" the second is L1d as well. That is why name is declared outside the loop.
        if (c.at < c.text.size() && c.text[c.at] == 'L') {
            const size_t from = c.at;
            uint32_t level;
            c.at++;
            if (!Decimal(c, level)) return false;
            // The letter is optional; the result of the second test does not matter, because the
            // blank demanded after the name refuses anything else.
            if (!Literal(c, "d")) Literal(c, "i");
            name = c.text.substr(from, c.at - from);
            if (!Literal(c, " ")) return false;
        }
        uint64_t bytes;
        part.name = name;
        // The first part has to name its cache, as there is none before it to take the name from.
        if (name.empty() || !CacheSize(c, part.size, bytes) || !Literal(c, " x ") || !Decimal(c, part.instances) ||
            part.instances == 0)
            return false;
        if (Literal(c, " (")) {
            for (const char* type : coreTypes)
                if (part.coreType.empty() && Literal(c, type)) part.coreType = type;
            if (part.coreType.empty() || !Literal(c, ")")) return false;
        }
        report.summary.push_back(part);
    } while (Literal(c, ", "));
    return LineEndAt(c, start, report);
}

// Where the cache lines' order places a cache: by level, then data,
// instruction, unified, then by first processor.
static auto CacheOrder(const ReportedCache& cache)
{
    // The front of processors exists because CpuList refuses an empty list. The tuple compares its
    // members from left to right.
    return std::make_tuple(cache.level, cache.type == 'd' ? 0 : cache.type == 'i' ? 1 : 2, cache.processors.front());
}

// The summary against the cache lines: the names in their order, and each
// name's instances of each size; in a leaves run, where its lines give core
// types, each part the instances of one core type (that of their first
// processor) and size, in order of first appearance.
static std::string SummaryProblem(const Report& report)
{
    if (report.cachesState != CachesListed)
        return report.cacheLines.empty() ? "" : "cache lines, but a summary of none";
    std::vector<CachePart> expected;
    // Whether any processor line gives a core type. Without one, the cache lines cannot show how
    // the summary was split by type, and the check is made without types.
    bool typed = false;
    for (const ProcessorLine& p : report.lines) typed = typed || !p.coreType.empty();
    for (const ReportedCache& cache : report.cacheLines) {
        std::string type;
        for (const ProcessorLine& p : report.lines)
            if (p.cpu == cache.processors.front()) type = p.coreType;
        const std::string name = CacheName(cache.level, cache.type);
        // Looks for the part this cache belongs to; the first cache of a new kind opens one, which
        // gives the parts their order of first appearance.
        auto part = std::find_if(expected.begin(), expected.end(), [&](const CachePart& e) {
            return e.name == name && e.size == cache.size && (!typed || e.coreType == type);
        });
        if (part == expected.end()) expected.push_back(CachePart{name, cache.size, 1, type});
        else part->instances++;
    }
    std::vector<CachePart> printed = report.summary;
    if (typed) {
        // A part names its core type, or none.
        for (size_t i = 0; i < printed.size() && i < expected.size(); i++)
            if (printed[i].coreType.empty()) printed[i].coreType = expected[i].coreType;
    } else {
        // The same name and size counted together, the types not told.
        std::vector<CachePart> merged;
        // Parts that differ in the core type alone become one: "L2 2M x 6 (P-core), 2M x 1
        // (E-core)" is compared as L2 2M x 7.
        for (CachePart part : printed) {
            part.coreType.clear();
            auto same = std::find_if(merged.begin(), merged.end(),
                                     [&](const CachePart& m) { return m.name == part.name && m.size == part.size; });
            if (same == merged.end()) merged.push_back(part);
            else same->instances += part.instances;
        }
        printed = merged;
        for (CachePart& part : expected) part.coreType.clear();
    }
    std::string want;
    for (const CachePart& part : expected) {
        if (!want.empty()) want += ", ";
        want += part.name;
        want += " ";
        want += part.size;
        want += " x ";
        want += std::to_string(part.instances);
        if (!part.coreType.empty()) want += " (" + part.coreType + ")";
    }
    // The comparison includes the order of the parts. The expected summary goes into the message,
    // so that a failure shows both.
    return printed == expected ? "" : "a summary that is not that of the cache lines (" + want + ")";
}

// The --caches lines, to the end of the report: the cache lines, the NUMA
// lines, the summary.
static bool CachesSection(Cursor& c, Report& report, std::string& error)
{
    report.caches = true;
    while (c.at < c.text.size() && c.text.compare(c.at, 3, "  L") == 0) {
        // Saved in front of the line, since Fail shows the line its cursor stands on and c has
        // moved on by the time the later tests fail.
        const Cursor line = c;
        if (!CacheLineText(c, report)) return Fail(line, "not a cache line", error);
        if (report.ends.back() == EndNone) return Fail(line, "a cache line without its line end", error);
        const std::vector<ReportedCache>& caches = report.cacheLines;
        const ReportedCache& cache = caches.back();
        uint32_t number = 0;
        // Counts the earlier caches of the same name, leaving out the last entry, which is this
        // cache. The first of a name must therefore be number 0.
        for (size_t i = 0; i + 1 < caches.size(); i++)
            number += CacheName(caches[i].level, caches[i].type) == CacheName(cache.level, cache.type);
        // Strictly rising, so two caches of one level and type that begin at the same processor
        // are refused too.
        if (caches.size() > 1 && !(CacheOrder(caches[caches.size() - 2]) < CacheOrder(cache)))
            return Fail(line, "a cache line out of order", error);
        if (cache.number != number)
            return Fail(line, "a cache numbered otherwise than " + std::to_string(number), error);
    }
    report.numa = NumaListed;
    const Cursor nodes = c;
    if (Literal(c, nodesLabel)) {
        const std::string what = RestOfLine(c);
        // NumaListed serves as the mark for neither text; the next line turns it into an error.
        report.numa = what == nodesNone[0] ? NumaNoneReported : what == nodesNone[1] ? NumaNotRecorded : NumaListed;
        if (report.numa == NumaListed || !LineEndAt(c, nodes.at, report))
            return Fail(nodes, "not the line of no NUMA nodes", error);
    } else {
        c.at = nodes.at;
        c.line = nodes.line;
        while (c.at < c.text.size() && c.text.compare(c.at, std::strlen(nodeLabel), nodeLabel) == 0) {
            const Cursor line = c;
            if (!NodeLine(c, report)) return Fail(line, "not a NUMA node line", error);
            if (report.ends.back() == EndNone) return Fail(line, "a NUMA node line without its line end", error);
            if (report.nodes.size() > 1 && report.nodes[report.nodes.size() - 2].node >= report.nodes.back().node)
                return Fail(line, "a NUMA node out of order", error);
        }
        if (report.nodes.empty()) return Fail(c, "no NUMA lines after the cache lines", error);
    }
    // SummaryProblem needs both the cache lines and the parts, so the comparison waits until the
    // summary has been read.
    const Cursor summary = c;
    if (!SummaryLine(c, report)) return Fail(summary, "not the caches' summary line", error);
    if (report.ends.back() == EndNone) return Fail(summary, "the caches' summary without its line end", error);
    if (c.at != c.text.size()) return Fail(c, "a line after the caches' summary", error);
    const std::string problem = SummaryProblem(report);
    if (!problem.empty()) return Fail(summary, problem, error);
    return true;
}

// Whether the line at c begins the --caches lines.
static bool CachesBegin(const Cursor& c)
{
    // A digit is demanded after the "L" to tell a cache line from other text. Nothing is consumed
    // here; CachesSection reads the line from its beginning.
    return (c.text.compare(c.at, 3, "  L") == 0 && c.at + 3 < c.text.size() &&
            std::isdigit(static_cast<unsigned char>(c.text[c.at + 3]))) ||
           c.text.compare(c.at, std::strlen("  NUMA node"), "  NUMA node") == 0 ||
           c.text.compare(c.at, std::strlen(summaryLabel), summaryLabel) == 0;
}

// Reads the text from top to bottom, where what has been read decides what may follow. On false,
// error describes the line at fault and report holds what was read before it.
bool ReadReport(const std::string& text, Report& report, std::string& error)
{
    report = Report{};
    Cursor c{text, 0, 1};
    size_t start = c.at;
    if (!Literal(c, heading) || !LineEndAt(c, start, report)) return Fail(c, "not the heading", error);
    if (!Field(c, oemLabel, report.oemId, report, error) || !Field(c, processorsLabel, report.processors, report, error) ||
        !Field(c, pageLabel, report.pageSize, report, error) || !Field(c, typeLabel, report.processorType, report, error))
        return false;
    start = c.at;
    if (!Literal(c, maskLabel) || !Hex(c, report.mask) || !LineEndAt(c, start, report))
        return Fail(c, "not the mask line", error);
    // The further blocks: "  Active processor mask A-B: 0x..." with A a
    // multiple of 64 above the last, B = A + 63, and bits set.
    uint64_t next = 64;
    // start is set before Literal moves the cursor, in the first round and after every block, so
    // each stored line begins at its label.
    for (start = c.at; Literal(c, blockLabel); start = c.at) {
        MaskBlock block{};
        uint32_t last;
        if (!Decimal(c, block.first) || !Literal(c, "-") || !Decimal(c, last) || !Literal(c, ": ") ||
            !Hex(c, block.bits))
            return Fail(c, "not a mask line of a further block", error);
        // The sums are made at 64 bits, so that a block near the top of the 32-bit range does not
        // wrap. A block with no bits set is refused, as is one that overlaps or comes before the
        // last.
        if (block.first % 64 != 0 || block.first < next || uint64_t(last) != uint64_t(block.first) + 63 || !block.bits)
            return Fail(c, "a mask block out of order, or of no processor", error);
        if (!LineEndAt(c, start, report)) return Fail(c, "not a mask line of a further block", error);
        next = uint64_t(block.first) + 64;
        report.blocks.push_back(block);
    }
    c.at = start;
    if (Literal(c, abortText)) {
        // The abort line may end without a line feed, which LineEndAt accepts at the end of the
        // text; ReportForWidth writes it that way.
        if (!LineEndAt(c, start, report)) return Fail(c, "more after the abort", error);
        if (c.at != text.size()) return Fail(c, "lines after the abort", error);
        report.end = EndedNoCpuid;
        return true;
    }
    c.at = start;
    if (!Identification(c, report)) return Fail(c, "not the identification line", error);
    const bool legacyVendor = report.vendor == "GenuineIntel" || report.vendor == "AuthenticAMD";
    // The legacy method handles two vendors and the leaves run these and three more. The names are
    // compared with all twelve bytes, blanks included.
    const bool leavesVendor = legacyVendor || report.vendor == "HygonGenuine" || report.vendor == "CentaurHauls" ||
                              report.vendor == "  Shanghai  ";
    // Provisional: it holds for a default run, and a leaves run of one of the other three vendors
    // changes it below.
    report.end = legacyVendor ? EndedWithProcessors : EndedAtIdentification;
    if (c.at == text.size()) return true;
    // Another vendor's default run: the caches may follow the identification.
    if (!legacyVendor && CachesBegin(c)) return CachesSection(c, report, error);
    // The leaves run: its hypervisor line, if any, then its processor lines
    // and its totals.
    const size_t afterIdentification = c.at;
    // Hypervisor may have moved the cursor before it failed. The line number needs no restoring,
    // as it changes in LineEndAt alone, whose success is Hypervisor's success.
    if (!Hypervisor(c, report)) c.at = afterIdentification;
    // Its totals line tells it, where every processor line is one that
    // both runs print.
    if (report.hasHypervisor || text.compare(c.at, std::strlen(totalsLabel), totalsLabel) == 0 ||
        text.find(std::string("\n") + totalsLabel, c.at) != std::string::npos ||
        (text.compare(c.at, std::strlen(cpuLabel), cpuLabel) == 0 &&
         text.find(leavesApicLabel, c.at) < text.find('\n', c.at)))
        report.leaves = true;
    if (!report.leaves && !legacyVendor) return Fail(c, "a line after another vendor's identification", error);
    if (report.leaves && !leavesVendor) return Fail(c, "a leaves run for a vendor it does not split", error);
    if (report.leaves) report.end = EndedWithProcessors;
    bool totalsRead = false;
    while (c.at < text.size()) {
        const Cursor line = c;
        // In a leaves run the caches come after the totals, in a legacy run after the processor
        // lines, which have no totals. CachesSection reads to the end of the text, hence the
        // break.
        if (CachesBegin(c) && (totalsRead || !report.leaves)) {
            if (!CachesSection(c, report, error)) return false;
            break;
        }
        if (totalsRead) return Fail(c, "a line after the totals", error);
        if (report.leaves && TotalsLine(c, report)) {
            totalsRead = true;
            if (report.ends.back() == EndNone) return Fail(line, "the totals without their line end", error);
            continue;
        }
        // TotalsLine may have moved the cursor before it failed, so the line is read again from
        // its beginning as a processor line.
        c.at = line.at;
        c.line = line.line;
        if (!Processor(c, report)) return Fail(c, "not a processor line", error);
        if (report.ends.back() == EndNone) return Fail(line, "a processor line without its line end", error);
        if (report.lines.back().examined && report.lines.back().leavesForm != report.leaves)
            return Fail(line, "a processor line of the other run's form", error);
    }
    if (report.leaves && !totalsRead) return Fail(c, "a leaves run without its totals", error);
    // The totals are counted again from the processor lines just read, so a report that
    // contradicts itself is refused here, with the expected line in the message.
    if (report.leaves && !(report.totals == TotalsOf(report.lines)))
        return Fail(c, "totals that are not those of the processor lines (" + TotalsText(TotalsOf(report.lines)) + ")",
                    error);
    return true;
}

const char* ReasonNamed(const std::string& name)
{
    if (name == "unstarted") return reasonUnstarted;
    if (name == "unpinned") return reasonUnpinned;
    if (name == "moved") return reasonMoved;
    // A name that is none of the three gives a null pointer, which callers must test for.
    return nullptr;
}

bool MaskHas(const Report& report, uint32_t cpu)
{
    if (cpu < 64) return report.mask >> cpu & 1;
    // The subtraction is unsigned and wraps for a processor below the block, so both tests are
    // needed. Processor 70 in the block that begins at 64 is bit 6.
    for (const MaskBlock& block : report.blocks)
        if (cpu - block.first < 64 && cpu >= block.first) return block.bits >> (cpu - block.first) & 1;
    return false;
}

// The list rises if the blocks do, which ReadReport has checked for a text report.
std::vector<uint32_t> MaskProcessors(const Report& report)
{
    std::vector<uint32_t> cpus;
    for (uint32_t cpu = 0; cpu < 64; cpu++)
        if (report.mask >> cpu & 1) cpus.push_back(cpu);
    for (const MaskBlock& block : report.blocks)
        for (uint32_t bit = 0; bit < 64; bit++)
            if (block.bits >> bit & 1) cpus.push_back(block.first + bit);
    return cpus;
}

// The inverse of Processor: a line it accepts is printed again the same, without its line end.
std::string ProcessorText(const ProcessorLine& p)
{
    std::string text = cpuLabel + std::to_string(p.cpu);
    if (!p.examined) return text + notExaminedLabel + p.reason;
    if (p.leavesForm) {
        text += leavesApicLabel + std::to_string(p.apicId) + packageLabel + std::to_string(p.packageId);
        for (const LevelId& level : p.levels) text += ", " + level.name + "-ID " + std::to_string(level.id);
        text += coreLabel + std::to_string(p.coreId) + smtLabel + std::to_string(p.smtId);
        return p.coreType.empty() ? text : text + ", " + p.coreType;
    }
    text += apicLabel + std::to_string(p.apicId) + packageLabel + std::to_string(p.packageId) + coreLabel +
            std::to_string(p.coreId);
    return text + (p.noHtt ? std::string(noHttText) : smtLabel + std::to_string(p.smtId));
}

// The levels are part of a core's place, since core IDs may repeat: core 0 of die 0 and core 0 of
// die 1 are two cores in one package.
LinePlace PlaceOf(const ProcessorLine& line) { return LinePlace{line.packageId, line.levels, line.coreId}; }

Totals TotalsOf(const std::vector<ProcessorLine>& lines)
{
    Totals t{};
    // Keyed by place, so that the lines of one core meet in one entry however far apart they
    // stand.
    std::map<LinePlace, std::pair<uint32_t, std::string>> cores;  // threads, core type
    std::map<uint32_t, bool> packages;
    for (const ProcessorLine& p : lines) {
        if (!p.examined) continue;
        t.logical++;
        packages[p.packageId] = true;
        // A core's type is that of its first line.
        auto& core = cores[PlaceOf(p)];
        // The increment does two things: it counts the thread, and its old value of 0 tells that
        // this is the core's first line.
        if (core.first++ == 0) core.second = p.coreType;
    }
    if (t.logical == 0) {
        t.none = true;
        return t;
    }
    t.packages = uint32_t(packages.size());
    t.cores = uint32_t(cores.size());
    // Starts at the largest value so that the first core's count replaces it. There is at least
    // one core here, because the case of no processor has returned above.
    t.fewestThreads = UINT32_MAX;
    for (const auto& [place, core] : cores) {
        t.fewestThreads = std::min(t.fewestThreads, core.first);
        t.mostThreads = std::max(t.mostThreads, core.first);
        t.pCores += core.second == coreTypes[0];
        t.eCores += core.second == coreTypes[1];
        t.lpCores += core.second == coreTypes[2];
        for (size_t type = 0; type < 3; ++type) {
            if (core.second != coreTypes[type]) continue;
            // Here 0 means that no core of this type has been seen yet; taking the minimum with it
            // would keep 0 for good. A core in the map has at least one thread, so a real count
            // cannot be 0.
            t.fewestOfType[type] = t.fewestOfType[type] == 0 ? core.first : std::min(t.fewestOfType[type], core.first);
            t.mostOfType[type] = std::max(t.mostOfType[type], core.first);
        }
    }
    return t;
}

// Prints what TotalsLine reads, for example "  Totals: 1 package, 14 cores (6 P-cores of 2
// threads, 8 E-cores of 1 thread), 20 logical processors, 1-2 threads per core".
std::string TotalsText(const Totals& t)
{
    if (t.none) return std::string(totalsLabel) + totalsNone;
    auto counted = [](uint32_t n, const std::string& word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    std::string text = totalsLabel + counted(t.packages, "package") + ", " + counted(t.cores, "core");
    std::string types;
    const uint32_t typed[] = {t.pCores, t.eCores, t.lpCores};
    auto threads = [](uint32_t fewest, uint32_t most) {
        std::string range = std::to_string(fewest);
        if (most != fewest) range += '-';
        if (most != fewest) range += std::to_string(most);
        range += most == 1 ? " thread" : " threads";
        return range;
    };
    for (size_t type = 0; type < 3; ++type)
        if (typed[type])
            types += (types.empty() ? " (" : ", ") + counted(typed[type], coreTypes[type]) + " of " +
                     threads(t.fewestOfType[type], t.mostOfType[type]);
    if (!types.empty()) text += types + ")";
    return text + ", " + counted(t.logical, "logical processor") + ", " + threads(t.fewestThreads, t.mostThreads) +
           " per core";
}

std::string CacheName(uint32_t level, char type)
{
    std::string name = "L" + std::to_string(level);
    if (type != 'u') name += type;
    return name;
}

std::string SizeAsReported(uint64_t bytes)
{
    // Finds the largest unit of which the size is at least one, stopping at G, the last in
    // sizeUnits.
    unsigned power = 0;
    while (power < 3 && bytes >= uint64_t(1024) << (10 * power)) power++;
    const uint64_t unit = uint64_t(1) << (10 * power);
    std::string text;
    if (bytes % unit == 0) {
        text = std::to_string(bytes / unit);
    } else {
        // Tenths, rounded to nearest.
        const uint64_t tenths = (bytes * 10 + unit / 2) / unit;
        // 1572864 bytes give 15 tenths and so "1.5M". 1048575 bytes stay in K and round up to
        // "1024.0K", which is why CacheSize lets 1024 pass with a zero tenth.
        text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }
    return text + sizeUnits[power];
}

std::string MemoryAsReported(uint64_t bytes)
{
    // The unit is raised while the amount would reach 1 in the next: 2^34 bytes pass 2^20 and 2^30
    // but not 2^40, so unit is 2 and the result "16 GiB".
    unsigned unit = 0;
    while (unit < 3 && bytes >= uint64_t(1) << (10 * (unit + 2))) unit++;
    // The shift rounds down, so 3.9 GiB reads "3 GiB", unlike the cache sizes, which are rounded
    // to nearest.
    return std::to_string(bytes >> (10 * (unit + 1))) + " " + memoryUnits[unit];
}

// Expects ascending numbers without repeats. 0, 1, 2, 5 gives "0-2,5"; a run of two is written as
// a range as well.
std::string CpuRanges(const std::vector<uint32_t>& cpus)
{
    std::string text;
    for (size_t i = 0; i < cpus.size(); i++) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) j++;
        if (!text.empty()) text += ",";
        text += std::to_string(cpus[i]);
        if (j > i) {
            text += "-";
            text += std::to_string(cpus[j]);
        }
        // The run up to j has been printed; the loop's increment then moves to the number after
        // it.
        i = j;
    }
    return text;
}

// Prints the line that CacheLineText reads. It uses the size as text and not the bytes, so caches
// from both readers can be compared through it.
std::string CacheText(const ReportedCache& cache)
{
    std::string text = "  ";
    text += CacheName(cache.level, cache.type);
    text += cacheLabel;
    text += std::to_string(cache.number);
    text += ": ";
    text += cache.size;
    text += ", ";
    text += cache.ways ? std::to_string(cache.ways) + "-way" : "fully associative";
    text += ", " + std::to_string(cache.line) + "-byte lines, " + std::to_string(cache.sets) +
            (cache.sets == 1 ? " set" : " sets");
    if (cache.inclusive) text += ", inclusive";
    return text + ", processors " + CpuRanges(cache.processors);
}

std::string MaskText(uint64_t mask)
{
    char text[64];
    // PRIx64 gives lowercase digits without leading zeros, and "0x0" for an empty mask, as Hex
    // demands.
    std::snprintf(text, sizeof text, "%s0x%" PRIx64, maskLabel, mask);
    return text;
}

// Builds the text expected of a program whose mask has the given number of bits, from a report
// that may cover more processors. The further mask blocks and the caches are not printed.
std::string ReportForWidth(const Report& report, uint32_t bits)
{
    // Shifting a 64-bit number by 64 is undefined, so full width is a case of its own. For 32 bits
    // the result is 0xffffffff.
    const uint64_t visible = bits >= 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
    std::string out = std::string(heading) + "\n";
    out += oemLabel + std::to_string(report.oemId) + "\n";
    out += processorsLabel + std::to_string(report.processors) + "\n";
    out += pageLabel + std::to_string(report.pageSize) + "\n";
    out += typeLabel + std::to_string(report.processorType) + "\n";
    out += MaskText(report.mask & visible) + "\n";
    if (report.end == EndedNoCpuid) return out + abortText;
    char signature[16];
    std::snprintf(signature, sizeof signature, "%x", report.signature);
    out += identificationLabel + report.vendor + signatureLabel + signature + "\n";
    if (report.hasHypervisor) out += hypervisorLabel + report.hypervisor + "\"\n";
    // The totals below are counted from the lines kept, not taken from report.totals, which
    // include processors beyond the width.
    std::vector<ProcessorLine> seen;
    for (const ProcessorLine& p : report.lines)
        if (p.cpu < bits) {
            out += ProcessorText(p) + "\n";
            seen.push_back(p);
        }
    if (report.leaves) out += TotalsText(TotalsOf(seen)) + "\n";
    return out;
}
