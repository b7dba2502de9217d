// The kernel's small text files under /sys: read whole, and their failures
// worded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the file at path into text: 0, or the errno that says why not.
int ReadSysfsFile(const std::string& path, std::string& text);

// "PATH: cannot be read: REASON", the reason the system's for errno reason.
std::string UnreadableFile(const std::string& path, int reason);

// A decimal number and nothing else but a line end; false for anything else
// or a number above limit.
bool ParseSysfsNumber(const std::string& text, uint64_t limit, uint64_t& value);

// Why the last node or cache call that failed could not read the kernel's
// files, for NodesAndCachesProblem; nullptr while none has.
extern const char* lastSysfsProblem;
