// The report's grammar, line by line: the heading, the five hardware
// fields, the mask's further blocks, then the abort, or the identification
// and the processor lines. Numbers are written as the program writes them:
// decimal or 0x and lower-case hexadecimal, no leading zeros.
#include "report_reader.h"

#include <cinttypes>
#include <cstdio>

// Reads a report strictly from front to back into a Report, and prints its parts again. ReadReport
// drives a Cursor through the text: small matchers take labels and numbers, LineEndAt closes a
// line and records its text and end, and Fail words the error with the line it happened on. The
// printing functions use the same labels as the reading ones, so a processor line read by
// Processor comes back unchanged from ProcessorText. MaskHas and MaskProcessors answer from the
// mask and its further blocks, and rely on the order ReadReport has enforced.
static const char heading[] = "Hardware information: ";
static const char oemLabel[] = "  OEM ID: ";
static const char processorsLabel[] = "  Number of processors: ";
static const char pageLabel[] = "  Page size: ";
static const char typeLabel[] = "  Processor type: ";
static const char maskLabel[] = "  Active processor mask: ";
// A blank stands here where maskLabel has a colon, so neither label matches the other's line.
static const char blockLabel[] = "  Active processor mask ";
static const char abortText[] = "No CPUID, program aborted";
static const char identificationLabel[] = "  CPUID  ";
static const char signatureLabel[] = "  ID= 0x";
static const char cpuLabel[] = "  cpu ";
static const char notExaminedLabel[] = ", not examined: ";
static const char apicLabel[] = ", Initial APIC-ID ";
static const char packageLabel[] = ", Package-ID ";
static const char coreLabel[] = ", Core-ID ";
static const char smtLabel[] = ", SMT-ID ";
static const char noHttText[] = ", no HTT/SMT ";
// The header's extern declaration gives these three external linkage; a const array defined
// without it would be private to this source file.
const char reasonUnstarted[] = "no worker thread could be started";
const char reasonUnpinned[] = "the system did not let a thread run on it";
const char reasonMoved[] = "its worker thread ran on another processor";
static constexpr size_t vendorBytes = 12;  // the most the vendor text holds

// A cursor over the report's text: where it is, and which line it reads.
struct Cursor {
    // A reference, so the text must outlive the cursor. It also rules out assigning one cursor to
    // another, which is why going back means setting at.
    const std::string& text;
    size_t at;
    // Counts lines of the report from 1, not LF bytes: a vendor text that holds an LF is still
    // part of one line.
    unsigned line;
};

// Moves the cursor past word on a match and leaves it alone otherwise, so callers can try one
// label after another. The cursor must not be past the end of the text, where compare throws.
static bool Literal(Cursor& c, const char* word)
{
    const std::string w(word);
    if (c.text.compare(c.at, w.size(), w) != 0) return false;
    c.at += w.size();
    return true;
}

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
        // Tests for overflow before it can happen. With a limit of 4294967295 and value 429496729,
        // a next digit 5 passes, as 4294967290 / 10 is 429496729; a 6 is refused, as 4294967289 /
        // 10 is 429496728.
        if (value > (limit - digit) / base) return false;
        value = value * base + digit;
        c.at++;
    }
    // At least one digit is needed, and a 0 may only stand alone: "0" passes, "09" does not. On
    // failure the cursor may already be past some digits.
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
    // CR LF is tried as a pair first. A CR without its LF matches none of the three branches and
    // so makes the line fail.
    if (c.text.compare(c.at, 2, "\r\n") == 0) {
        end = EndCrLf;
        next += 2;
    } else if (c.text.compare(c.at, 1, "\n") == 0) {
        end = EndLf;
        next += 1;
    } else if (c.at == c.text.size()) {
        // The end of the text counts as a line end here; whether a line may end so is for the
        // caller to decide.
        end = EndNone;
    } else {
        return false;
    }
    // Text and end are added together, so the same index in both lists means the same line.
    report.texts.push_back(c.text.substr(start, c.at - start));
    report.ends.push_back(end);
    c.at = next;
    c.line++;
    return true;
}

// Returns false in all cases, so that a caller can report and give up in one return statement. The
// message quotes the whole line around the cursor, even if reading stopped in its middle.
static bool Fail(const Cursor& c, const std::string& what, std::string& error)
{
    const size_t end = c.text.find('\n', c.at);
    // The search begins one byte before the cursor, so that a cursor standing on a line's own LF
    // finds the LF before it. At 0 there is no byte before, and the line starts at 0.
    size_t start = c.text.rfind('\n', c.at == 0 ? 0 : c.at - 1);
    start = start == std::string::npos || c.at == 0 ? 0 : start + 1;
    std::string shown = c.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A CR would be invisible in the message or upset the terminal, so it is shown as '^'.
    for (char& ch : shown)
        if (ch == '\r') ch = '^';
    error = "line " + std::to_string(c.line) + ": " + what + ": '" + shown + "'";
    return false;
}

// A hardware field "LABEL<decimal>".
static bool Field(Cursor& c, const char* label, uint32_t& value, Report& report, std::string& error)
{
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
    // Runs through the lengths 12 down to 0, longest first, because the vendor may itself hold the
    // signature's label. In "a  ID= 0x1\nb  ID= 0x6fe" both length 1 and length 12 fit, and 12
    // wins.
    for (size_t length = vendorBytes + 1; length-- > 0;) {
        Cursor probe{c.text, vendorAt + length, c.line};
        uint64_t signature;
        // The length is tested first, since Literal on a position past the end would throw.
        if (vendorAt + length > c.text.size() || !Literal(probe, signatureLabel) ||
            !Number(probe, 16, UINT32_MAX, signature))
            continue;
        // Only looks at the line end; LineEndAt takes it below. The end of the text does not do
        // here, so an identification line cut short is refused.
        if (c.text.compare(probe.at, 1, "\n") != 0 && c.text.compare(probe.at, 2, "\r\n") != 0) continue;
        report.vendor = c.text.substr(vendorAt, length);
        report.signature = uint32_t(signature);
        c.at = probe.at;
        return LineEndAt(c, start, report);
    }
    return false;
}

static bool Processor(Cursor& c, Report& report)
{
    const size_t start = c.at;
    // Zeroed, so a processor not examined has IDs of 0, and one without an SMT ID has smtId 0.
    ProcessorLine p{};
    if (!Literal(c, cpuLabel) || !Decimal(c, p.cpu)) return false;
    if (Literal(c, notExaminedLabel)) {
        const size_t reasonAt = c.at;
        while (c.at < c.text.size() && c.text[c.at] != '\n' && c.text[c.at] != '\r') c.at++;
        // The reason is what stands before the first CR or LF. Any text but an empty one is
        // accepted, not just the three reasons above.
        p.reason = c.text.substr(reasonAt, c.at - reasonAt);
        if (p.reason.empty() || !LineEndAt(c, start, report)) return false;
        report.lines.push_back(p);
        return true;
    }
    p.examined = true;
    if (!Literal(c, apicLabel) || !Decimal(c, p.apicId) || !Literal(c, packageLabel) || !Decimal(c, p.packageId) ||
        !Literal(c, coreLabel) || !Decimal(c, p.coreId))
        return false;
    if (Literal(c, noHttText)) p.noHtt = true;
    else if (!Literal(c, smtLabel) || !Decimal(c, p.smtId)) return false;
    // The line is added to the report only once its end has matched, so text after the last field
    // refuses it.
    if (!LineEndAt(c, start, report)) return false;
    report.lines.push_back(p);
    return true;
}

bool ReadReport(const std::string& text, Report& report, std::string& error)
{
    // Clears what an earlier read left. After a failure the report holds the parts read so far.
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
    for (start = c.at; Literal(c, blockLabel); start = c.at) {
        MaskBlock block{};
        uint32_t last;
        if (!Decimal(c, block.first) || !Literal(c, "-") || !Decimal(c, last) || !Literal(c, ": ") ||
            !Hex(c, block.bits))
            return Fail(c, "not a mask line of a further block", error);
        // Blocks may leave gaps, such as 64-127 followed by 256-319, but may not overlap or go
        // back. After 128-191 next is 192, so 64-127 is refused.
        if (block.first % 64 != 0 || block.first < next || uint64_t(last) != uint64_t(block.first) + 63 || !block.bits)
            return Fail(c, "a mask block out of order, or of no processor", error);
        if (!LineEndAt(c, start, report)) return Fail(c, "not a mask line of a further block", error);
        // Needs 64 bits: the last possible block starts at 4294967232, and 64 more would wrap to 0
        // in 32 bits and let earlier blocks pass again.
        next = uint64_t(block.first) + 64;
        report.blocks.push_back(block);
    }
    c.at = start;
    if (Literal(c, abortText)) {
        if (!LineEndAt(c, start, report)) return Fail(c, "more after the abort", error);
        if (c.at != text.size()) return Fail(c, "lines after the abort", error);
        report.end = EndedNoCpuid;
        return true;
    }
    c.at = start;
    if (!Identification(c, report)) return Fail(c, "not the identification line", error);
    // The vendor decides whether processor lines may follow. Their number is not compared with the
    // mask here, so an identification with no line after it still reads.
    report.end = report.vendor == "GenuineIntel" || report.vendor == "AuthenticAMD" ? EndedWithProcessors
                                                                                   : EndedAtIdentification;
    while (c.at < text.size()) {
        // Processor moves c on to the next line, so this copy is kept to name and quote the right
        // line in the last error below.
        const Cursor line = c;
        if (report.end == EndedAtIdentification) return Fail(c, "a line after another vendor's identification", error);
        if (!Processor(c, report)) return Fail(c, "not a processor line", error);
        // A last line without its end may have been cut off inside a number, 12 reading as 1, so
        // it is refused although it parses.
        if (report.ends.back() == EndNone) return Fail(line, "a processor line without its line end", error);
    }
    return true;
}

// The result points to a constant of the program, so the caller must not free it.
const char* ReasonNamed(const std::string& name)
{
    if (name == "unstarted") return reasonUnstarted;
    if (name == "unpinned") return reasonUnpinned;
    if (name == "moved") return reasonMoved;
    return nullptr;
}

bool MaskHas(const Report& report, uint32_t cpu)
{
    // Shifting a 64-bit value by 64 or more is undefined, so higher processors go to the blocks.
    if (cpu < 64) return report.mask >> cpu & 1;
    // The difference is unsigned: for cpu 70 and a block from 128 it wraps to a huge number and
    // misses the block. For cpu 65 and a block from 64 it is 1, the bit to test.
    for (const MaskBlock& block : report.blocks)
        if (cpu - block.first < 64 && cpu >= block.first) return block.bits >> (cpu - block.first) & 1;
    return false;
}

// The result is ascending because ReadReport accepts blocks in rising order only. A mask of 0x5
// with a block 64-127 of 0x3 gives 0, 2, 64, 65.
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

std::string ProcessorText(const ProcessorLine& p)
{
    std::string text = cpuLabel + std::to_string(p.cpu);
    if (!p.examined) return text + notExaminedLabel + p.reason;
    text += apicLabel + std::to_string(p.apicId) + packageLabel + std::to_string(p.packageId) + coreLabel +
            std::to_string(p.coreId);
    return text + (p.noHtt ? std::string(noHttText) : smtLabel + std::to_string(p.smtId));
}

std::string MaskText(uint64_t mask)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s0x%" PRIx64, maskLabel, mask);
    return text;
}

std::string ReportForWidth(const Report& report, uint32_t bits)
{
    // A shift by 64 would be undefined, hence the separate case. For 32 bits the value is
    // 0xffffffff.
    const uint64_t visible = bits >= 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
    std::string out = std::string(heading) + "\n";
    out += oemLabel + std::to_string(report.oemId) + "\n";
    out += processorsLabel + std::to_string(report.processors) + "\n";
    out += pageLabel + std::to_string(report.pageSize) + "\n";
    out += typeLabel + std::to_string(report.processorType) + "\n";
    // Cuts the mask but not the processor count above, which is printed as read. Further blocks
    // are left out.
    out += MaskText(report.mask & visible) + "\n";
    if (report.end == EndedNoCpuid) return out + abortText;
    char signature[16];
    std::snprintf(signature, sizeof signature, "%x", report.signature);
    out += identificationLabel + report.vendor + signatureLabel + signature + "\n";
    for (const ProcessorLine& p : report.lines)
        if (p.cpu < bits) out += ProcessorText(p) + "\n";
    return out;
}
