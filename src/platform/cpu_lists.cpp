// Reading the kernel's lists of processors and nodes.
#include "platform/cpu_lists.h"

#include "platform/processor_groups.h"

// Reads the decimal number at text[at], moving at past it; false where
// there is none or it is above cpuListLargest.
static bool ReadListNumber(const char* text, size_t length, size_t& at, unsigned& number)
{
    const size_t start = at;
    number = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        number = number * 10 + unsigned(text[at] - '0');
        // The return leaves at on the digit that passed the limit, which is how ParseCpuList tells
        // a number too large from a missing one. Before each step number is at most 1048575, so
        // ten times it plus 9 fits in 32 bits.
        if (number > cpuListLargest) return false;  // and before it could wrap
    }
    return at > start;
}

bool ParseCpuList(const char* text, size_t length, std::vector<uint64_t>& words, std::string& problem)
{
    words.clear();
    // The kernel ends its files with a line end.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    if (length == 0) {
        problem = "the processor list is empty";
        return false;
    }
    size_t at = 0;
    while (true) {
        unsigned first, last;
        if (!ReadListNumber(text, length, at, first)) {
            // A digit at this position means ReadListNumber stopped at the limit; anything else,
            // or the end of the text, means there was no number. Positions in the messages count
            // from 1.
            problem = at < length && text[at] >= '0' && text[at] <= '9'
                          ? "a processor number in the list is above " + std::to_string(cpuListLargest)
                          : "the processor list lacks a number at character " + std::to_string(at + 1);
            return false;
        }
        // A single number is handled as a range that starts and ends at itself.
        last = first;
        if (at < length && text[at] == '-') {
            ++at;
            if (!ReadListNumber(text, length, at, last)) {
                problem = at < length && text[at] >= '0' && text[at] <= '9'
                              ? "a processor number in the list is above " + std::to_string(cpuListLargest)
                              : "a range in the processor list lacks its end at character " + std::to_string(at + 1);
                return false;
            }
            if (last < first) {
                problem = "the range " + std::to_string(first) + "-" + std::to_string(last) +
                          " of the processor list runs backwards";
                return false;
            }
        }
        // Sizing for last covers the whole range, since first is not above it. Added words start
        // at zero, and items may come in any order or overlap: in "0-3,2" the second item sets a
        // bit again.
        if (words.size() <= GroupOfProcessor(last)) words.resize(GroupOfProcessor(last) + 1);
        for (unsigned cpu = first; cpu <= last; ++cpu)
            words[GroupOfProcessor(cpu)] |= uint64_t(1) << BitOfProcessor(cpu);
        if (at == length) return true;
        if (text[at] != ',') {
            problem = std::string("the processor list holds '") + text[at] + "' at character " + std::to_string(at + 1);
            return false;
        }
        // After a comma the loop demands another number, so "1," fails at character 3.
        ++at;
    }
}
