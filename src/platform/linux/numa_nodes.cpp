// NUMA nodes on Linux, from /sys/devices/system/node, answered through the
// platform's node calls and the node records.
#include "platform/linux/numa_nodes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/processor_sets.h"
#include "platform/linux/sysfs_files.h"
#include "platform/relationship_records.h"

// Node numbers the kernel may give: MAX_NUMNODES is at most 1 << 10.
constexpr uint64_t largestNode = 0xFFFF;
// A distance fits the firmware's byte.
constexpr uint64_t largestDistance = 255;

// The node's MemTotal from meminfo text, "Node N MemTotal:   X kB".
static bool ParseMemTotal(const std::string& text, uint64_t& bytes)
{
    // The node number in front of the key is not looked at: the folder the text came from already
    // says which node it is.
    const size_t key = text.find(" MemTotal:");
    if (key == std::string::npos) return false;
    size_t at = key + std::strlen(" MemTotal:");
    while (at < text.size() && text[at] == ' ') ++at;
    // Remembering the first digit's place tells a line with no number at all from one whose number
    // is 0.
    const size_t start = at;
    uint64_t kilobytes = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        kilobytes = kilobytes * 10 + unsigned(text[at] - '0');
        // Checked after each digit, so nothing can wrap: a value of at most 2^50 times ten plus
        // nine stays far below 2^64, and the final multiplication by 1024 gives at most 2^60
        // bytes.
        if (kilobytes > (uint64_t(1) << 50)) return false;
    }
    // The unit must follow directly after the digits. If the text ends there, at equals its size,
    // which compare accepts as an empty piece that does not match.
    if (at == start || text.compare(at, 3, " kB") != 0) return false;
    bytes = kilobytes * 1024;
    return true;
}

// Distances "10 21 ...": decimal, separated by blanks.
static bool ParseDistances(const std::string& text, std::vector<DWORD>& distances)
{
    distances.clear();
    size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        // Separators are skipped before this test, so the line end after "10 21" ends the list
        // with two distances instead of starting a third. Text with blanks alone leaves the list
        // empty and is refused.
        if (at == text.size()) return !distances.empty();
        const size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
        uint64_t distance;
        // A refused piece, such as 256 or "1x", leaves the earlier numbers in distances.
        // ReadNodesFrom then returns without storing the node, so the partial list goes nowhere.
        if (!ParseSysfsNumber(text.substr(start, at - start), largestDistance, distance)) return false;
        distances.push_back(DWORD(distance));
    }
}

// Whether text holds nothing but blanks and line ends: the list of a node
// without processors.
static bool BlankText(const std::string& text) { return text.find_first_not_of(" \n") == std::string::npos; }

NodesReading ReadNodesFrom(const std::string& root, std::vector<SysfsNode>& nodes, std::string& problem)
{
    nodes.clear();
    struct stat folder;
    // Only a folder that does not exist means a kernel without NUMA. After any other failure of
    // stat the code goes on, and reading the online list decides the result.
    if (stat(root.c_str(), &folder) != 0 && errno == ENOENT) return NodesAbsent;
    // The failures below all leave through here, so a caller that gets NodesUnreadable finds an
    // empty list and never the nodes read before the failure.
    auto unreadable = [&](const std::string& what) {
        problem = what;
        nodes.clear();
        return NodesUnreadable;
    };

    std::string text;
    const std::string onlinePath = root + "/online";
    if (const int reason = ReadSysfsFile(onlinePath, text)) return unreadable(UnreadableFile(onlinePath, reason));
    std::vector<uint64_t> online;
    std::string listProblem;
    // The list of nodes has the same form as a list of processors, so the same parser serves. Its
    // words and bits stand for node numbers here: "0,2" sets bits 0 and 2 of the first word.
    if (!ParseCpuList(text.data(), text.size(), online, listProblem)) return unreadable(onlinePath + ": " + listProblem);
    for (size_t g = 0; g < online.size(); ++g) {
        for (unsigned bit = 0; bit < processorsPerGroup; ++bit) {
            if (!(online[g] >> bit & 1)) continue;
            const uint32_t number = ProcessorNumberOf(uint32_t(g), bit);
            // KernelNode looks a node up by a USHORT, which ends at 65535, so a node with a higher
            // number could not be asked for.
            if (number > largestNode) return unreadable(onlinePath + ": node " + std::to_string(number) + " is above " +
                                                        std::to_string(largestNode));
            // Memory starts as not known and distances as empty; a missing meminfo or distance
            // file leaves them that way.
            SysfsNode node{number, {}, false, 0, {}};
            const std::string folderPath = root + "/node" + std::to_string(number);

            const std::string cpulist = folderPath + "/cpulist";
            // Unlike the two files below, cpulist is required: its absence fails the whole
            // reading.
            if (const int reason = ReadSysfsFile(cpulist, text)) return unreadable(UnreadableFile(cpulist, reason));
            if (!BlankText(text) && !ParseCpuList(text.data(), text.size(), node.processors, listProblem))
                return unreadable(cpulist + ": " + listProblem);

            const std::string meminfo = folderPath + "/meminfo";
            const int memReason = ReadSysfsFile(meminfo, text);
            // With ENOENT memoryKnown stays false, and GetNumaAvailableMemoryNodeEx then fails for
            // this node instead of answering 0 bytes.
            if (memReason != 0 && memReason != ENOENT) return unreadable(UnreadableFile(meminfo, memReason));
            if (memReason == 0) {
                if (!ParseMemTotal(text, node.memory)) return unreadable(meminfo + ": no 'MemTotal: N kB' line");
                node.memoryKnown = true;
            }

            const std::string distance = folderPath + "/distance";
            const int distanceReason = ReadSysfsFile(distance, text);
            if (distanceReason != 0 && distanceReason != ENOENT)
                return unreadable(UnreadableFile(distance, distanceReason));
            if (distanceReason == 0 && !ParseDistances(text, node.distances))
                return unreadable(distance + ": not a list of distances");
            // Groups and bits are both walked upwards, so nodes are stored by ascending number.
            // GetNumaHighestNodeNumber depends on this order when it takes the last one.
            nodes.push_back(node);
        }
    }
    // Keeps the rule that NodesRead comes with at least one node, without which back() in
    // GetNumaHighestNodeNumber would have no element to refer to.
    if (nodes.empty()) return unreadable(onlinePath + ": no node is online");
    return NodesRead;
}

// The one node of a kernel without NUMA: every online processor (those the
// process may run on where the kernel does not list them), and the memory
// of the whole machine.
static SysfsNode WholeMachineNode()
{
    SysfsNode node{0, {}, false, 0, {}};
    std::string text, problem;
    // The text is parsed only if it was read. The affinity replaces whatever a refused list may
    // have left in node.processors, and the parser's problem is dropped because this path has a
    // fallback.
    if (ReadSysfsFile("/sys/devices/system/cpu/online", text) != 0 ||
        !ParseCpuList(text.data(), text.size(), node.processors, problem))
        node.processors = ReadAffinity();
    // sysconf answers -1 where it cannot tell, which would turn into a huge number once cast to
    // unsigned. Casting before multiplying keeps the product in 64 bits: 4194304 pages of 4096
    // bytes are 16 GiB.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        node.memoryKnown = true;
        node.memory = uint64_t(pages) * uint64_t(pageSize);
    }
    return node;
}

// Keeps the outcome, the nodes and the reason together, so that one static in KernelNodes can hold
// all three for the life of the process.
struct KernelNodeReading {
    bool read;
    std::vector<SysfsNode> nodes;
    std::string problem;
};

static KernelNodeReading ReadKernelNodes()
{
    KernelNodeReading reading{false, {}, {}};
    const NodesReading result = ReadNodesFrom("/sys/devices/system/node", reading.nodes, reading.problem);
    // A kernel without NUMA counts as read, with its one made-up node 0, so the callers need no
    // case of their own for it.
    if (result == NodesAbsent) reading.nodes.assign(1, WholeMachineNode());
    reading.read = result != NodesUnreadable;
    return reading;
}

// The nodes of this machine, read once; false, with the reason kept for
// NodesAndCachesProblem, where they cannot be read.
static bool KernelNodes(const std::vector<SysfsNode>*& nodes, const std::string*& problem)
{
    // Initialized by the first call, while other threads arriving then wait for it. A failure is
    // kept like a success: it is not tried again, and nodes that come online later are not seen.
    static const KernelNodeReading reading = ReadKernelNodes();
    nodes = &reading.nodes;
    problem = &reading.problem;
    // Set on each failing call, not just the first, since other calls may have stored their own
    // reason meanwhile. The pointer stays good because reading is static and const. A call that
    // succeeds leaves an older reason in place.
    if (!reading.read) lastSysfsProblem = reading.problem.c_str();
    return reading.read;
}

// Searches by number because numbers may have gaps: with nodes 0 and 2 online, node 2 is at index
// 1. A null result means either an unreadable system or an unknown node; only the first sets
// lastSysfsProblem.
static const SysfsNode* KernelNode(USHORT number)
{
    const std::vector<SysfsNode>* nodes;
    const std::string* problem;
    if (!KernelNodes(nodes, problem)) return nullptr;
    for (const SysfsNode& node : *nodes)
        if (node.node == number) return &node;
    return nullptr;
}

// The answer is a number, not a count: with nodes 0 and 2 online it is 2.
extern "C" BOOL WINAPI GetNumaHighestNodeNumber(ULONG* highestNodeNumber)
{
    const std::vector<SysfsNode>* nodes;
    const std::string* problem;
    if (!highestNodeNumber || !KernelNodes(nodes, problem)) return 0;
    *highestNodeNumber = nodes->back().node;
    return 1;
}

extern "C" BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT number, GROUP_AFFINITY* processorMask)
{
    const SysfsNode* node = KernelNode(number);
    if (!node || !processorMask) return 0;
    *processorMask = LowestGroupMask(node->processors);
    return 1;
}

// The amount is the node's total memory, or the whole machine's for the made-up node, not what is
// free at the moment.
extern "C" BOOL WINAPI GetNumaAvailableMemoryNodeEx(USHORT number, ULONGLONG* availableBytes)
{
    const SysfsNode* node = KernelNode(number);
    if (!node || !availableBytes || !node->memoryKnown) return 0;
    *availableBytes = node->memory;
    return 1;
}

extern "C" BOOL NumaNodeDistances(USHORT number, DWORD* distances, DWORD* count)
{
    const SysfsNode* node = KernelNode(number);
    if (!count) return 0;
    // The comma expression stores 0 in count and then returns 0, so the caller is not left with
    // its old count for an unknown node.
    if (!node) return *count = 0, 0;
    return AnswerDistances(node->distances, distances, count);
}

// The node records: one per node, in the newer layout.
void AppendKernelNodeRecords(RecordsBuffer& out)
{
    const std::vector<SysfsNode>* nodes;
    const std::string* problem;
    if (!KernelNodes(nodes, problem)) return;
    for (const SysfsNode& node : *nodes) AppendNodeRecord(out, NodeRecord{node.node, node.processors});
}

extern "C" const char* NoNodesReason(void) { return "none reported by the system"; }
