// Processor sets as large as the kernel's: sized from the possible
// processors in sysfs, else grown until the kernel accepts them.
#include "platform/linux/processor_sets.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

unsigned ListLimit(const char* text, size_t length)
{
    std::vector<uint64_t> words;
    std::string problem;
    if (!ParseCpuList(text, length, words, problem)) return 0;
    // The last word holds the highest processor, and bit_width is one past its top bit. For
    // "0-7,16-23" that is word 0 with width 24, so the limit is 24. This needs a parsed list to
    // end in a word that is not 0.
    return ProcessorNumberOf(unsigned(words.size() - 1), unsigned(std::bit_width(words.back())));
}

static unsigned ReadPossibleLimit()
{
    const int fd = open("/sys/devices/system/cpu/possible", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[256];
    const ssize_t length = read(fd, text, sizeof text);
    close(fd);
    // A failed or empty read becomes 0, which makes ReadAffinityThrough start from its own guess.
    return length > 0 ? ListLimit(text, size_t(length)) : 0;
}

unsigned KernelProcessorLimit()
{
    static const unsigned limit = ReadPossibleLimit();
    return limit;
}

std::vector<uint64_t> PackWords(const cpu_set_t* set, size_t bytes, unsigned processors)
{
    // Rounds up to whole groups: with 64 processors to a group, 65 processors need two words. Zero
    // is handled apart because processors - 1 would wrap.
    std::vector<uint64_t> words(processors > 0 ? GroupOfProcessor(processors - 1) + 1 : 0);
    for (unsigned cpu = 0; cpu < processors; ++cpu)
        if (CPU_ISSET_S(cpu, bytes, set)) words[GroupOfProcessor(cpu)] |= uint64_t(1) << BitOfProcessor(cpu);
    return words;
}

// Where sysfs does not tell, the set grows from glibc's size until the
// kernel takes it, up to a size no kernel has.
constexpr unsigned firstGuess = CPU_SETSIZE;
constexpr unsigned largestGuess = cpuListLargest + 1;

std::vector<uint64_t> ReadAffinityThrough(unsigned possible, AffinityCall getAffinity)
{
    // A known limit is only the first size tried; it too is doubled when the kernel answers
    // EINVAL.
    for (unsigned processors = possible > 0 ? possible : firstGuess; processors <= largestGuess; processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set) return {};
        // The size is rounded up to whole words of the set, so it can cover more bits than
        // processors. PackWords is therefore given both.
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        if (getAffinity(bytes, set) == 0) {
            std::vector<uint64_t> words = PackWords(set, bytes, processors);
            CPU_FREE(set);
            return words;
        }
        // Saved before CPU_FREE, which might change errno.
        const int reason = errno;
        CPU_FREE(set);
        // Only EINVAL can mean that the set is too small; a larger one would not cure another
        // error.
        if (reason != EINVAL) return {};
    }
    return {};
}

// Relies on glibc's wrapper, which returns 0 on success where the bare system call returns a byte
// count.
static int CallingThreadAffinity(size_t bytes, cpu_set_t* set) { return sched_getaffinity(0, bytes, set); }

std::vector<uint64_t> ReadAffinity() { return ReadAffinityThrough(KernelProcessorLimit(), CallingThreadAffinity); }

cpu_set_t* AllocateSetOf(unsigned index, uint64_t word, size_t& bytes)
{
    const unsigned possible = KernelProcessorLimit();
    const unsigned needed = ProcessorNumberOf(index + 1, 0);
    // Taking the larger of the two keeps every CPU_SET_S below inside the set, even for a group
    // beyond the kernel's limit.
    const unsigned processors = possible > needed ? possible : needed;
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) return nullptr;
    bytes = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(bytes, set);
    for (unsigned bit = 0; bit < processorsPerGroup; ++bit)
        if (word >> bit & 1) CPU_SET_S(ProcessorNumberOf(index, bit), bytes, set);
    return set;
}

PROCESSOR_NUMBER ProcessorNumberOfKernelCpu(int cpu)
{
    PROCESSOR_NUMBER number = {};
    if (cpu < 0) {
        number.Group = unknownProcessorGroup;
        return number;
    }
    // With 64 processors to a group, cpu 70 is number 6 of group 1.
    number.Group = WORD(GroupOfProcessor(uint32_t(cpu)));
    number.Number = BYTE(BitOfProcessor(uint32_t(cpu)));
    return number;
}
