// The kernel's list notation for sets of processors (and of nodes), such as
// "0-3,8,10-11": what Linux's sysfs files hold and the recordings' node and
// cache statements use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The highest number a list may hold: above any that a kernel gives
// (Linux numbers at most 8192 processors and 1024 nodes).
constexpr unsigned cpuListLargest = (1u << 20) - 1;

// The processors of a kernel list such as "0-3,8,10-11" (a line end after
// it allowed) as words by group: bit n of word g for processor
// ProcessorNumberOf(g, n), no words past the highest set bit. False, with
// problem saying what is wrong and words empty or partial, for a list that
// is empty or broken: an item without a number ("1,,2", "a"), a range
// without its end ("0-") or running backwards ("3-1"), a number above
// cpuListLargest.
bool ParseCpuList(const char* text, size_t length, std::vector<uint64_t>& words, std::string& problem);
