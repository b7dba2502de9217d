// The kernel's processor sets, sized for the kernel: glibc's cpu_set_t has
// 1024 bits, and the kernel refuses a set smaller than its number of
// possible processors, which may be 8192.
#pragma once

#include <sched.h>

#include <cstdint>
#include <vector>

// The processors a set of the kernel's size holds: one past the highest
// possible processor number, read once (the kernel fixes it at boot); 0
// where the kernel does not say.
unsigned KernelProcessorLimit();

// The affinity of the calling thread (the process's, at its start), a word
// for each group, bit n of word g for bit n of group g; empty where the
// kernel refuses every size tried.
std::vector<uint64_t> ReadAffinity();

// A set of the kernel's size holding the processors of word as the mask of
// group index.
// Freed with CPU_FREE; bytes is its size for the kernel.
cpu_set_t* AllocateSetOf(unsigned index, uint64_t word, size_t& bytes);
