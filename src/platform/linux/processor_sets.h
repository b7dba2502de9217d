// The kernel's processor sets, sized for the kernel: glibc's cpu_set_t has
// 1024 bits, and the kernel refuses a set smaller than its number of
// possible processors, which may be 8192. The kernel numbers processors
// from 0 up; its number is the processor's number across groups.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cpu_lists.h"
#include "platform/processor_groups.h"

// The processors a set of the kernel's size holds: one past the highest
// possible processor number, read once (the kernel fixes it at boot); 0
// where the kernel does not say.
unsigned KernelProcessorLimit();

// The affinity of the calling thread (the process's, at its start), a word
// for each group, bit n of word g for bit n of group g; empty where the
// kernel refuses every size tried.
std::vector<uint64_t> ReadAffinity();

// A set of the kernel's size holding the processors of word as the mask of
// group index. Freed with CPU_FREE; bytes is its size for the kernel.
cpu_set_t* AllocateSetOf(unsigned index, uint64_t word, size_t& bytes);

// The parts of the above that ask the kernel nothing.

// The highest number in a kernel list such as "0-7,16-23", plus one; 0 for
// a list ParseCpuList refuses.
unsigned ListLimit(const char* text, size_t length);

// The processors of a set of bytes bytes, below processors, as words by
// group: bit n of word g for processor ProcessorNumberOf(g, n).
std::vector<uint64_t> PackWords(const cpu_set_t* set, size_t bytes, unsigned processors);

// The affinity as ReadAffinity reads it, through getAffinity (the kernel's
// call for the calling thread): a set of possible processors, or, where that
// is 0, sets that grow from glibc's size while the kernel answers EINVAL.
using AffinityCall = int (*)(size_t bytes, cpu_set_t* set);
std::vector<uint64_t> ReadAffinityThrough(unsigned possible, AffinityCall getAffinity);

// The group and bit of the kernel's processor cpu, as
// GetCurrentProcessorNumberEx answers; the unknown group where cpu is
// negative (the kernel could not tell).
PROCESSOR_NUMBER ProcessorNumberOfKernelCpu(int cpu);
