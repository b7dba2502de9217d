// Malformed dumps: each is refused with its file, line and reason, by the
// reader and by the replay tool, which then prints nothing and exits
// non-zero.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "sim/machine.h"

// Feeds dump texts to the reader and checks the outcome, both for texts it has to refuse and for
// texts it has to accept. A refused text goes through ParseDump, then as a file through
// LoadDumpFile and the replay tool, and all three must give the same message. An accepted text is
// parsed into a SimMachine, which Describe flattens into one line, so a single string comparison
// covers the values kept. The last test works on raw bytes instead, with byte-order marks, UTF-16
// and paths that cannot be read. Files live in a temporary folder that has to be emptied before it
// can be removed.
static const char cpu0[] = "cpu 0\n0 0 => 0000000b 756e6547 6c65746e 49656e69\n";

// One dump to refuse. The path of the file is not known until the test runs, so the row holds only
// the line and the reason, and the test puts "FILE:LINE: " in front.
struct Malformed {
    const char* name;
    std::string text;
    // Counted from 1. For something given twice it is the line of the second one, and for a
    // recording without its 'end' it is the last line present. A node or cache naming a processor
    // outside the mask is reported at its own line, even when more lines follow.
    unsigned line;       // where the error is
    // Compared in full, so a change of wording in the reader needs the same change here. Long
    // values are quoted by their first 40 characters and their length: "0x1" and 37 zeros make 40,
    // and the whole mask has 3 + 16384 = 16387 characters.
    std::string reason;  // what the message says after "FILE:LINE: "
};

static const Malformed malformedDumps[] = {
    {"unknown statement", std::string(cpu0) + "frobnicate 1\n", 3, "unknown statement 'frobnicate'"},
    {"statement in the wrong case", "CPU 0\n", 1, "unknown statement 'CPU'"},
    {"comment after a statement", "cpu 0 # the first\n", 1, "'cpu' takes one index"},
    {"register line with a comment after it", "cpu 0\n1 0 => 0 0 0 0 # leaf 1\n", 2,
     "register line is not '<leaf> <subleaf> => <eax> <ebx> <ecx> <edx>'"},
    {"register line one value short", "cpu 0\n1 0 => 0 0 0\n", 2,
     "register line is not '<leaf> <subleaf> => <eax> <ebx> <ecx> <edx>'"},
    {"register line without the arrow", "cpu 0\n1 0 0 0 0 0\n", 2,
     "register line is not '<leaf> <subleaf> => <eax> <ebx> <ecx> <edx>'"},
    {"register value not hexadecimal", "cpu 0\n1 0 => 0000000g 0 0 0\n", 2, "malformed eax '0000000g'"},
    {"leaf not hexadecimal", "cpu 0\n1x 0 => 0 0 0 0\n", 2, "unknown statement '1x'"},
    {"subleaf only a prefix", "cpu 0\n4 0x => 0 0 0 0\n", 2, "malformed subleaf '0x'"},
    {"register value wider than 32 bits", "cpu 0\n1 0 => 0 0 0 100000000\n", 2,
     "edx '100000000' does not fit in 32 bits"},
    {"leaf wider than 32 bits", "cpu 0\n0x100000000 0 => 0 0 0 0\n", 2, "leaf '0x100000000' does not fit in 32 bits"},
    {"leading zeros are no error, a wide value is",
     "cpu 0\n0000000000000001 0 => 00000000ffffffff 0 0 0\n1 0 => 1ffffffff 0 0 0\n", 3,
     "eax '1ffffffff' does not fit in 32 bits"},
    {"register line before the first cpu", "1 0 => 0 0 0 0\ncpu 0\n", 1, "register line before the first 'cpu'"},
    {"fault before the first cpu", "# faulting\nfault\ncpu 0\n", 2, "'fault' before the first 'cpu'"},
    {"text after fault", "cpu 0\nfault now\n", 2, "text after 'fault'"},
    {"repeated cpu index", std::string(cpu0) + "cpu 1\ncpu 01\n", 4, "repeated cpu index 01"},
    {"cpu index above 65535", "cpu 65536\n", 1, "cpu index 65536 above 65535"},
    {"cpu index far above 65535", "cpu 99999999999999999999999\n", 1,
     "cpu index 99999999999999999999999 above 65535"},
    {"cpu index not decimal", "cpu 0x1\n", 1, "malformed cpu index '0x1'"},
    {"cpu without index", "cpu\n", 1, "'cpu' takes one index"},
    {"leaf and subleaf given twice", std::string(cpu0) + "4 1 => 1 2 3 4\n04 0x1 => 1 2 3 4\n", 4,
     "leaf 04 subleaf 0x1 given twice"},
    {"second machine line", "machine one\n\nmachine two\n", 3, "second 'machine' line"},
    {"second system line", "system mask=0x1\nsystem pagesize=4096\n", 2, "second 'system' line"},
    {"system after the first cpu", std::string(cpu0) + "system mask=0x1\n", 3, "'system' line after the first 'cpu'"},
    {"unknown system key", "system cores=4\n", 1, "unknown system key 'cores'"},
    {"system key in the wrong case", "system Mask=0x1\n", 1, "unknown system key 'Mask'"},
    {"repeated system key", "system mask=0x1 processors=1 mask=0x3\n", 1, "repeated system key 'mask'"},
    {"system word without a value", "system processors\n", 1, "'processors' is not key=value"},
    {"system comment after the keys", "system mask=0x1 # one\n", 1, "'#' is not key=value"},
    {"mask not hexadecimal", "system mask=0xfg\n", 1, "malformed mask '0xfg'"},
    {"empty mask", "system mask=\n", 1, "malformed mask ''"},
    {"mask wider than 65536 bits", "system mask=0x1" + std::string(16384, '0') + "\n", 1,
     "mask '0x1" + std::string(37, '0') + "... (16387 characters)' does not fit in 65536 bits"},
    {"decimal key given in hexadecimal", "system pagesize=0x1000\n", 1, "malformed pagesize '0x1000'"},
    {"negative decimal", "system oemid=-1\n", 1, "malformed oemid '-1'"},
    {"decimal wider than 32 bits", "system processors=4294967296\n", 1,
     "processors '4294967296' does not fit in 32 bits"},
    {"unreachable before the first cpu", "unreachable\ncpu 0\n", 1, "'unreachable' before the first 'cpu'"},
    {"text after unreachable", "cpu 0\nunreachable 1\n", 2, "text after 'unreachable'"},
    {"second unreachable", "cpu 0\nunreachable\nunreachable\n", 3, "second 'unreachable' in a section"},
    {"moved-to before the first cpu", "moved-to 1\ncpu 0\n", 1, "'moved-to' before the first 'cpu'"},
    {"moved-to without index", "cpu 0\nmoved-to\n", 2, "'moved-to' takes one index"},
    {"moved-to with two indexes", "cpu 0\nmoved-to 1 2\n", 2, "'moved-to' takes one index"},
    {"moved-to index not decimal", "cpu 0\nmoved-to 0x1\n", 2, "malformed 'moved-to' index '0x1'"},
    {"moved-to index above 65535", "cpu 0\nmoved-to 65536\n", 2, "'moved-to' index 65536 above 65535"},
    {"a recording of a newer format", "# dump format version 4\ncpu 0\nend\n", 1,
     "format version 4 is newer than this reader's (3)"},
    {"a recording of a much newer format, before anything else is read", "# dump format version 9\ncpu 0\n", 1,
     "format version 9 is newer than this reader's (3)"},
    {"a malformed mask of 16 KB, quoted by its beginning", "system mask=0x" + std::string(16384, 'g') + "\n", 1,
     "malformed mask '0x" + std::string(38, 'g') + "... (16386 characters)'"},
    {"a cpu index of 16 KB of digits", "cpu 9" + std::string(16383, '0') + "\n", 1,
     "cpu index 9" + std::string(39, '0') + "... (16384 characters) above 65535"},
    {"a version-3 recording cut short", "# recorded by coremap-dump 1.0.0\n# dump format version 3\ncpu 0\n1 0 => 0 0 0 0\n",
     4, "the recording ends before its 'end' statement: it was cut short"},
    {"a version-3 recording cut before its first cpu", "# dump format version 3\nsystem mask=0x1\n", 2,
     "the recording ends before its 'end' statement: it was cut short"},
    {"a version-3 recording cut within a line", "# dump format version 3\ncpu 0\n1 0 => 0000", 3,
     "the recording ends before its 'end' statement: it was cut short"},
    {"a version-3 recording with a broken whole line", "# dump format version 3\ncpu 0\n1 0 => 0000\nend\n", 3,
     "register line is not '<leaf> <subleaf> => <eax> <ebx> <ecx> <edx>'"},
    {"a statement after end", "cpu 0\nend\n\n# more\ncpu 1\n", 5, "'cpu' after 'end'"},
    {"text after end", "cpu 0\nend of it\n", 2, "text after 'end'"},
    {"second moved-to", "cpu 0\nmoved-to 1\nmoved-to 2\n", 3, "second 'moved-to' in a section"},
    {"moved-to after unreachable", "cpu 0\nunreachable\nmoved-to 1\n", 3,
     "'unreachable' and 'moved-to' in one section"},
    {"unreachable after moved-to", "cpu 0\nmoved-to 1\nunreachable\n", 3,
     "'unreachable' and 'moved-to' in one section"},
    {"node naming a processor not in the mask", "system mask=0x3\ncpu 0\nnode 0 cpus 0-2\nnode 1 cpus none\n", 3,
     "node 0 names processor 2, which is not in the mask"},
    {"node naming a processor without a section, and no mask", "cpu 0\ncpu 1\nnode 0 cpus 0-1\nnode 1 cpus 5\n", 4,
     "node 1 names processor 5, which is not in the mask"},
    {"node given twice", std::string(cpu0) + "node 0 cpus 0\nnode 00 cpus 0\n", 4, "node 0 given twice"},
    {"node with an item of no number", std::string(cpu0) + "node 0 cpus 1,,2\n", 3,
     "node cpus '1,,2': the processor list lacks a number at character 3"},
    {"node with a range backwards", std::string(cpu0) + "node 0 cpus 3-1\n", 3,
     "node cpus '3-1': the range 3-1 of the processor list runs backwards"},
    {"node with a range without its end", std::string(cpu0) + "node 0 cpus 0-\n", 3,
     "node cpus '0-': a range in the processor list lacks its end at character 3"},
    {"node with a processor number past any list", std::string(cpu0) + "node 0 cpus 0,99999999999\n", 3,
     "node cpus '0,99999999999': a processor number in the list is above 1048575"},
    {"node without its processors", std::string(cpu0) + "node 0 memory 5\n", 3, "'node' lacks its 'cpus'"},
    {"node with an unknown key", std::string(cpu0) + "node 0 cpus 0 mem 5\n", 3, "unknown 'node' key 'mem'"},
    {"node with a key and no value", std::string(cpu0) + "node 0 cpus\n", 3,
     "'node' takes key and value pairs after its first words"},
    {"node with a repeated key", std::string(cpu0) + "node 0 cpus 0 cpus 0\n", 3, "repeated 'node' key 'cpus'"},
    {"node without a number", std::string(cpu0) + "node\n", 3, "'node' takes a number, then key and value pairs"},
    {"node number not decimal", std::string(cpu0) + "node x cpus 0\n", 3, "malformed node number 'x'"},
    {"node number above 65535", std::string(cpu0) + "node 65536 cpus 0\n", 3,
     "node number '65536' does not fit in 16 bits"},
    {"node memory not decimal", std::string(cpu0) + "node 0 cpus 0 memory 1k\n", 3, "malformed node memory '1k'"},
    {"node distances with an empty item", std::string(cpu0) + "node 0 cpus 0 distances 10,,21\n", 3,
     "malformed node distances '10,,21': decimal numbers up to 255, with commas"},
    {"node distance above 255", std::string(cpu0) + "node 0 cpus 0 distances 10,256\n", 3,
     "malformed node distances '10,256': decimal numbers up to 255, with commas"},
    {"oscache of level 0", std::string(cpu0) + "oscache L0 data size 1 ways 1 line 1 cpus 0\n", 3,
     "malformed cache level 'L0': L and a number from 1 to 255"},
    {"oscache level without its L", std::string(cpu0) + "oscache 2 data size 1 ways 1 line 1 cpus 0\n", 3,
     "malformed cache level '2': L and a number from 1 to 255"},
    {"oscache of an unknown type", std::string(cpu0) + "oscache L2 victim size 1 ways 1 line 1 cpus 0\n", 3,
     "unknown cache type 'victim': data, instruction, unified or trace"},
    {"oscache without its ways", std::string(cpu0) + "oscache L2 unified size 1 line 1 cpus 0\n", 3,
     "'oscache' lacks its 'ways'"},
    {"oscache ways above 255", std::string(cpu0) + "oscache L2 unified size 1 ways 256 line 1 cpus 0\n", 3,
     "cache ways '256' does not fit in 8 bits"},
    {"oscache size wider than 32 bits", std::string(cpu0) + "oscache L3 unified size 4294967296 ways 1 line 1 cpus 0\n",
     3, "cache size '4294967296' does not fit in 32 bits"},
    {"oscache without processors", std::string(cpu0) + "oscache L2 unified size 1 ways 1 line 1 cpus none\n", 3,
     "oscache cpus 'none': the processor list lacks a number at character 1"},
    {"oscache naming a processor not in the mask",
     std::string(cpu0) + "oscache L1 data size 1 ways 1 line 1 cpus 0\noscache L2 unified size 1 ways 1 line 1 cpus 0-4\n",
     4, "oscache names processor 1, which is not in the mask"},
    {"oscache given twice",
     std::string(cpu0) + "oscache L2 unified size 1 ways 1 line 1 cpus 0\noscache L2 unified size 2 ways 2 line 2 cpus 0\n",
     4, "the cache L2 unified of cpus 0 given twice"},
    {"line numbers count blank, comment and CRLF lines", "# one\r\n\r\n  # three\r\ncpu 0\r\nbogus\r\n", 5,
     "unknown statement 'bogus'"},
};

// Makes a new, empty folder and returns its path, or an empty string when that fails. Callers
// assert on the result before they build paths from it, since an empty folder name would turn
// "/case1.dump" into a path at the root. The caller also removes the folder.
static std::string TemporaryFolder()
{
    // An unset TMPDIR and one set to nothing both fall back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/coremap-reader-XXXXXX";
    // mkdtemp replaces the six X's in place, so it has to work on the string's own buffer;
    // afterwards the string holds the real name.
    if (!mkdtemp(folder.data())) return "";
    return folder;
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, the same as
// an empty file.
static std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Inserting an empty buffer sets the stream's fail bit, but str() still returns "", which is
    // what the checks for no output compare with.
    text << file.rdbuf();
    return text.str();
}

// Runs each row through three entrances in turn: the parser on the text, the loader on a file of
// the same bytes, and the replay tool as a separate process. Mismatches are reported with the
// row's name and the loop goes on; only a tool that did not exit normally stops the test.
TEST(DumpReader, RefusesEveryMalformedDumpWithFileLineAndReason)
{
    const std::string folder = TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    unsigned number = 0;
    for (const Malformed& c : malformedDumps) {
        // The number goes up before use, so the first row becomes case1.dump. Each row has a path
        // of its own, and that path is part of the message expected.
        const std::string path = folder + "/case" + std::to_string(++number) + ".dump";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader and the tool open it. Binary mode keeps CRLF and missing line
        // ends as the row has them.
        std::ofstream(path, std::ios::binary) << c.text;
        // For the first row this gives "<folder>/case1.dump:3: unknown statement 'frobnicate'".
        const std::string expected = path + ":" + std::to_string(c.line) + ": " + c.reason;

        SimMachine machine;
        std::string error;
        // The text is passed directly and the path serves as the name in the message, so the
        // result can be compared with the one for the real file below.
        EXPECT_FALSE(ParseDump(c.text, path, machine, error)) << c.name;
        EXPECT_EQ(error, expected) << c.name;
        EXPECT_FALSE(LoadDumpFile(path, machine, error)) << c.name;
        EXPECT_EQ(error, expected) << c.name;

        // The replay tool: the message on standard error, nothing replayed.
        const std::string out = path + ".out", err = path + ".err";
        // COREMAP_REPLAY is a string literal from the build, joined to its neighbours by the
        // preprocessor's successor step of literal concatenation. The single quotes keep a path
        // with blanks in one piece for the shell.
        const std::string command = "'" COREMAP_REPLAY "' '" + path + "' >'" + out + "' 2>'" + err + "'";
        // system returns a wait status, not an exit code. WEXITSTATUS means something only once
        // WIFEXITED holds, hence the assertion before it.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        // A shell that cannot start the tool also ends non-zero, so this check alone proves
        // little; the exact text on standard error below shows that the tool itself refused the
        // dump.
        EXPECT_NE(WEXITSTATUS(status), 0) << c.name;
        EXPECT_EQ(ReadFile(out), "") << c.name;
        EXPECT_EQ(ReadFile(err), "coremap-replay: " + expected + "\n") << c.name;
        unlink(out.c_str());
        unlink(err.c_str());
        unlink(path.c_str());
    }
    // rmdir removes only an empty folder, which is why each round unlinks its dump and both output
    // files first.
    rmdir(folder.c_str());
}

// Everything the reader keeps of a machine, in one line: the system values,
// then each processor it knows of, with its fault mark and its registers.
static std::string Describe(const SimMachine& machine)
{
    std::ostringstream text;
    // std::dec and std::hex stay in force until changed, so each part below sets the base it needs
    // before it prints a number.
    text << "'" << machine.name << "' oemid " << std::dec << machine.oemId << " processors "
         << machine.numberOfProcessors << " pagesize " << machine.pageSize << " type " << machine.processorType
         << " mask " << std::hex;
    // The mask as one hexadecimal number, its highest word first.
    if (machine.activeMask.empty()) text << 0;
    // Word 0 holds processors 0 to 63, so the words are walked from the last to the first. The
    // test "w-- > 0" compares before it decrements, which lets an unsigned index reach 0 and stop
    // without wrapping, and skips the loop for an empty mask.
    for (size_t w = machine.activeMask.size(); w-- > 0;) {
        // Words below the highest are padded to 16 digits, or their leading zeros would vanish:
        // the words f and 3 print as 3000000000000000f, where without padding they would read 3f,
        // the mask of six other processors. setw lasts for one output only, so it is set anew for
        // each word.
        if (w + 1 < machine.activeMask.size()) text << std::setw(16) << std::setfill('0');
        text << machine.activeMask[w];
    }
    // Nodes are printed in the order the machine holds them. The test's expected lines have them
    // by number even where the dump gives node 1 first.
    for (const SimNode& node : machine.nodes) {
        text << "; node " << std::dec << node.node << " cpus" << std::hex;
        // Unlike the mask above, the words are printed apart and lowest first: processors 0-3 and
        // 64-65 give "f 3". A node without processors prints nothing after "cpus".
        for (const uint64_t word : node.processors) text << " " << word;
        // The "?" keeps a node whose memory was not given apart from one given as 0.
        text << std::dec << " memory " << (node.memoryKnown ? std::to_string(node.memory) : "?") << " distances";
        for (const uint32_t distance : node.distances) text << " " << distance;
    }
    for (const SimCache& cache : machine.osCaches) {
        // The casts make level and ways print as numbers even where their type is a single byte,
        // which a stream would write as a character. The type appears as its enumerator's value;
        // in the expected lines unified is 0, instruction 1, data 2 and trace 3.
        text << "; oscache L" << std::dec << unsigned(cache.level) << " type " << int(cache.type) << " size " << cache.size
             << " ways " << unsigned(cache.ways) << " line " << cache.line << " cpus" << std::hex;
        for (const uint64_t word : cache.processors) text << " " << word;
    }
    // The index is the processor's number, so the output runs by number, not by the order of the
    // sections: "cpu 2" followed by "cpu 0" prints cpu 0 first.
    for (unsigned i = 0; i < machine.processors.size(); ++i) {
        const SimProcessor& processor = machine.processors[i];
        // Slots without a section of their own are passed over, such as processor 1 when the dump
        // has only cpu 0 and cpu 2.
        if (!processor.recorded) continue;
        text << "; cpu " << std::dec << i << (processor.faults ? " fault" : "")
             << (processor.unreachable ? " unreachable" : "");
        // A separate flag is needed because 0 is a valid target: "moved-to 0" must not look like a
        // processor that did not move.
        if (processor.moves) text << " moved-to " << unsigned(processor.movedTo);
        text << std::hex;
        // The key packs the leaf into the upper 32 bits and the subleaf into the lower 32. Leaf 4,
        // subleaf 1 is 0x400000001 and prints as "4/1"; the cast to uint32_t drops the leaf from
        // the second half.
        for (const auto& [key, r] : processor.leaves)
            text << " " << (key >> 32) << "/" << uint32_t(key) << "=" << r.eax << "," << r.ebx << "," << r.ecx << ","
                 << r.edx;
    }
    return text.str();
}

// Compares the whole description rather than single fields, so a value that should have been left
// at its default, or a processor, node or cache that should not be there, fails the case too.
TEST(DumpReader, ReadsTheValuesAndFillsTheDefaults)
{
    struct Case {
        const char* name;
        std::string text;
        // Mask values follow from the processor numbers: sections for cpu 2 and cpu 0 set bits 2
        // and 0, which is 5. Processor 65535 is the top bit of its hexadecimal digit, as 65535 = 4
        // * 16383 + 3, so the mask is an 8 followed by 16383 zeros.
        std::string read;  // Describe of the machine read
    };
    // Without a system value: OEM ID 0, page size 4096, type 586, one
    // processor per cpu section, and a mask of their bits. One machine
    // object serves every case, so nothing of a previous dump may remain.
    const Case cases[] = {
        {"empty", "", "'' oemid 0 processors 0 pagesize 4096 type 586 mask 0"},
        {"bare system", "system\n", "'' oemid 0 processors 0 pagesize 4096 type 586 mask 0"},
        {"processors and mask from the sections", "cpu 2\ncpu 0\nfault\n",
         "'' oemid 0 processors 2 pagesize 4096 type 586 mask 5; cpu 0 fault; cpu 2"},
        {"given values, not the sections",
         "system oemid=9 processors=8 pagesize=65536 type=8664 mask=0x3\ncpu 5\n",
         "'' oemid 9 processors 8 pagesize 65536 type 8664 mask 3; cpu 5"},
        {"processors=0 given is 0", "system processors=0 mask=0\ncpu 0\ncpu 1\n",
         "'' oemid 0 processors 0 pagesize 4096 type 586 mask 0; cpu 0; cpu 1"},
        {"prefix, case and leading zeros",
         "system mask=0X00000000000000000000000f\ncpu 3\n0x0 0X0 => 0xFFFFFFFF 0 00000000000 aBcD\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask f; cpu 3 0/0=ffffffff,0,0,abcd"},
        {"widest values",
         "system oemid=4294967295 mask=0xffffffffffffffff\ncpu 63\nffffffff ffffffff => ffffffff fffffffe fffffffd fffffffc\n",
         "'' oemid 4294967295 processors 1 pagesize 4096 type 586 mask ffffffffffffffff; "
         "cpu 63 ffffffff/ffffffff=ffffffff,fffffffe,fffffffd,fffffffc"},
        {"subleaves apart, registers in order",
         "cpu 0\n4 0 => 1c004121 01c0003f 0000003f 00000000\n4 1 => 1c004122 01c0003f 3f 0\n"
         "80000008 0 => 3030 0 3 0\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask 1; "
         "cpu 0 4/0=1c004121,1c0003f,3f,0 4/1=1c004122,1c0003f,3f,0 80000008/0=3030,0,3,0"},
        {"tabs, CRLF and no last line end", "machine\ta b\r\ncpu\t0\r\n1\t0 =>\t1 2 3 4\r\nfault",
         "'a b' oemid 0 processors 1 pagesize 4096 type 586 mask 1; cpu 0 fault 1/0=1,2,3,4"},
        {"unreachable and moved processors",
         "cpu 0\ncpu 1\nunreachable\ncpu 2\nmoved-to 63\n1 0 => 1 2 3 4\ncpu 3\nmoved-to 0\n",
         "'' oemid 0 processors 4 pagesize 4096 type 586 mask f; cpu 0; cpu 1 unreachable; cpu 2 moved-to 63 "
         "1/0=1,2,3,4; cpu 3 moved-to 0"},
        {"empty machine name", "machine\ncpu 0\n", "'' oemid 0 processors 1 pagesize 4096 type 586 mask 1; cpu 0"},
        {"a mask past 64 processors, groups not full", "system mask=0x3000000000000ffff0000000000000001\ncpu 0\ncpu 65\n",
         "'' oemid 0 processors 2 pagesize 4096 type 586 mask 3000000000000ffff0000000000000001; cpu 0; cpu 65"},
        {"the highest processor number", "cpu 65535\nmoved-to 65535\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask 8" + std::string(16383, '0') +
             "; cpu 65535 moved-to 65535"},
        {"a whole version-3 recording", "# dump format version 3\ncpu 0\nend\n\n# after the end\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask 1; cpu 0"},
        {"end is optional before version 3", "# dump format version 2\ncpu 0\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask 1; cpu 0"},
        {"nodes by number, whatever their order, each key in any order",
         "cpu 0\ncpu 1\nnode 1 memory 1024 cpus 1\nnode 0 cpus 0 distances 10,21 memory 25165824000\n",
         "'' oemid 0 processors 2 pagesize 4096 type 586 mask 3; node 0 cpus 1 memory 25165824000 distances 10 21; "
         "node 1 cpus 2 memory 1024 distances; cpu 0; cpu 1"},
        {"a node without processors, and one split across two groups",
         "system mask=0x3000000000000000f\nnode 0 cpus 0-3,64-65\nnode 1 cpus none memory 0\n",
         "'' oemid 0 processors 0 pagesize 4096 type 586 mask 3000000000000000f; node 0 cpus f 3 memory ? distances; "
         "node 1 cpus memory 0 distances"},
        {"the OS's caches in the recording's order",
         "system mask=0x3\noscache L2 unified size 1048576 ways 8 line 64 cpus 0-1\n"
         "oscache L1 data size 49152 ways 12 line 64 cpus 0\noscache L1 data size 49152 ways 12 line 64 cpus 1\n"
         "oscache L1 trace size 0 ways 255 line 0 cpus 1\n",
         "'' oemid 0 processors 0 pagesize 4096 type 586 mask 3; oscache L2 type 0 size 1048576 ways 8 line 64 cpus 3; "
         "oscache L1 type 2 size 49152 ways 12 line 64 cpus 1; oscache L1 type 2 size 49152 ways 12 line 64 cpus 2; "
         "oscache L1 type 3 size 0 ways 255 line 0 cpus 2"},
        {"a whole version-3 recording with nodes and caches after its sections",
         "# dump format version 3\nsystem mask=0x1\ncpu 0\nnode 0 cpus 0 memory 1\n"
         "oscache L1 instruction size 32768 ways 8 line 64 cpus 0\nend\n",
         "'' oemid 0 processors 1 pagesize 4096 type 586 mask 1; node 0 cpus 1 memory 1 distances; "
         "oscache L1 type 1 size 32768 ways 8 line 64 cpus 1; cpu 0"},
        {"machine name with inner blanks", "machine   Xeon  E5, 2 sockets  \n",
         "'Xeon  E5, 2 sockets' oemid 0 processors 0 pagesize 4096 type 586 mask 0"},
    };
    // The order of the cases matters for this reuse: small dumps come after large ones. The
    // recording that follows processor 65535 expects mask 1 and cpu 0 alone, and the last case
    // follows one with a node and a cache and expects neither.
    static SimMachine machine;
    for (const Case& c : cases) {
        std::string error;
        // "accepted.dump" is only a name for messages; the test writes no such file. A refusal is
        // reported with the reader's own message, and the remaining cases still run.
        EXPECT_TRUE(ParseDump(c.text, "accepted.dump", machine, error)) << c.name << ": " << error;
        EXPECT_EQ(Describe(machine), c.read) << c.name;
    }
}

// The file's text as PowerShell 5.1's redirection writes it: UTF-16LE with
// its byte-order mark.
static std::string Utf16(const std::string& text)
{
    // The mark U+FEFF with its low byte first, which is what tells a reader the byte order.
    std::string bytes = "\xFF\xFE";
    // Right for ASCII only, where a character is one byte and its high byte is zero. Text with
    // other characters has to be decoded first, as the test of the machine name does.
    for (const char c : text) {
        bytes += c;
        // Appended as a character: the string literal "\0" would count as empty and add nothing.
        bytes += '\0';
    }
    return bytes;
}

// The same recording is written in several encodings and must load as the same machine, or be
// refused with the exact message. After that come a name beyond ASCII and paths that cannot be
// read as a file.
TEST(DumpReader, ReadsWindowsEncodingsAndRefusesFilesThatHoldNoRecording)
{
    const std::string folder = TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::string text = "# dump format version 3\r\nsystem mask=0x3\r\ncpu 0\r\n1 0 => 1 2 3 4\r\ncpu 1\r\nend\r\n";
    // The reference that the encoded files are compared with, read from the plain text.
    SimMachine plain;
    std::string error;
    ASSERT_TRUE(ParseDump(text, "plain.dump", plain, error)) << error;

    // Cut after its third line, as a truncated attachment would be.
    const std::string cut = Utf16(text.substr(0, text.find("1 0 =>")));
    struct Case {
        const char* name;
        std::string bytes;
        // Follows the path directly, so it brings its own colon. Only ":3:" has a line number,
        // because that file decodes into whole lines and fails as a recording; the other refusals
        // concern the file's bytes and name no line.
        std::string message;  // after the file's name; empty where the file reads as text
    };
    // Adding "1" to the cut text leaves one byte over, half of a 16-bit unit, while the cut text
    // alone ends cleanly after its third line. substr(2) drops the two bytes of the mark and
    // leaves the rest as it was.
    const Case cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text, ""},
        {"UTF-16LE with a byte-order mark", Utf16(text), ""},
        {"UTF-16LE cut within a character", cut + "1", ": the UTF-16 text ends within a character: it was cut short"},
        {"UTF-16LE cut between characters", cut, ":3: the recording ends before its 'end' statement: it was cut short"},
        {"an empty file", "", ": the file is empty"},
        {"UTF-16LE without its byte-order mark", Utf16(text).substr(2),
         ": looks like UTF-16 without a byte-order mark: save it as UTF-8"},
    };
    unsigned number = 0;
    for (const Case& c : cases) {
        const std::string path = folder + "/encoded" + std::to_string(++number) + ".dump";
        std::ofstream(path, std::ios::binary) << c.bytes;
        SimMachine machine;
        if (c.message.empty()) {
            EXPECT_TRUE(LoadDumpFile(path, machine, error)) << c.name << ": " << error;
            // Equal descriptions show that neither the mark nor the encoding left a trace in the
            // values read.
            EXPECT_EQ(Describe(machine), Describe(plain)) << c.name;
        } else {
            EXPECT_FALSE(LoadDumpFile(path, machine, error)) << c.name;
            EXPECT_EQ(error, path + c.message) << c.name;
        }
        unlink(path.c_str());
    }

    // A machine's name beyond ASCII in UTF-16: characters of two UTF-8 bytes
    // and of three (bit 12 set: the euro sign, a CJK character), as UTF-8.
    {
        // Each hexadecimal escape must be followed by a blank or a backslash here: a digit or a
        // letter from a to f would be taken as part of the escape.
        const std::string named = "machine caf\xC3\xA9 \xE2\x82\xAC \xE6\xA1\x8C\r\n" + text;
        std::string utf16 = "\xFF\xFE";
        // Turns the UTF-8 text into UTF-16, one character a round. The loop has no step of its
        // own; the inner loop moves the position past all bytes of the character.
        for (size_t at = 0; at < named.size();) {
            // char may be signed, and without the cast a byte such as 0xC3 would become a huge
            // unsigned value and pass for the start of a three-byte character.
            const unsigned lead = uint8_t(named[at]);
            unsigned unit = lead, more = 0;
            // The larger bound is tested first because such a lead byte also passes the second
            // test. The comma keeps both assignments under the if. Characters of four bytes are
            // not handled, so the name must keep to those that fit one 16-bit unit.
            if (lead >= 0xE0) unit = lead & 0x0F, more = 2;
            else if (lead >= 0xC0) unit = lead & 0x1F, more = 1;
            // The first ++at steps over the lead byte, also for ASCII, where nothing more follows.
            // Each further byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9, and E2 82 AC
            // gives 2, then 0x82, then 0x20AC.
            for (++at; more > 0; --more, ++at) unit = unit << 6 | (uint8_t(named[at]) & 0x3F);
            // Low byte first, to match the mark: 0x20AC is written as AC, then 20.
            utf16 += char(unit & 0xFF);
            utf16 += char(unit >> 8);
        }
        const std::string path = folder + "/named.dump";
        std::ofstream(path, std::ios::binary) << utf16;
        SimMachine machine;
        EXPECT_TRUE(LoadDumpFile(path, machine, error)) << error;
        // The name must come back as the UTF-8 bytes it started from, without the carriage return
        // that ended its line.
        EXPECT_EQ(machine.name, "caf\xC3\xA9 \xE2\x82\xAC \xE6\xA1\x8C");
        unlink(path.c_str());
    }

    // What the system says of a path that holds no file to read, through
    // the replay tool too: the message on standard error, nothing replayed.
    const std::string missing = folder + "/missing.dump";
    // The expected reason is built with strerror, so it follows the wording of the C library. On
    // Linux a folder can be opened for reading and fails only when it is read, with EISDIR; a
    // missing file already fails at opening, with ENOENT.
    const std::pair<std::string, std::string> unreadable[] = {
        {folder, folder + ": cannot be read: " + std::strerror(EISDIR)},
        {missing, missing + ": cannot be read: " + std::strerror(ENOENT)},
    };
    for (const auto& [path, expected] : unreadable) {
        SimMachine machine;
        EXPECT_FALSE(LoadDumpFile(path, machine, error)) << path;
        EXPECT_EQ(error, expected);
        // These lie beside the temporary folder, not in it. Both rounds use the same two names, so
        // they are unlinked at the end of each.
        const std::string out = folder + ".out", err = folder + ".err";
        const int status = std::system(("'" COREMAP_REPLAY "' '" + path + "' >'" + out + "' 2>'" + err + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << path;
        EXPECT_NE(WEXITSTATUS(status), 0) << path;
        EXPECT_EQ(ReadFile(out), "") << path;
        EXPECT_EQ(ReadFile(err), "coremap-replay: " + expected + "\n") << path;
        unlink(out.c_str());
        unlink(err.c_str());
    }
    // missing.dump was never created, and the files written above are gone by now, so the folder
    // is empty.
    rmdir(folder.c_str());
}
