// The command line: one table of the options, read into the process-wide
// options before the run.
#include <cstdio>
#include <cstring>

#include "driver/options.h"

Options options;

enum OptionKind : uint8_t { OptionLeaves, OptionCaches, OptionJson, OptionNoWait, OptionHelp, OptionVersion };

struct OptionEntry {
    const char* name;
    OptionKind kind;
    const char* help;       // its line in the help text; none for a second name
    const char* shortName;  // the same option in one letter, or none
};

// The options of the run first, then the two answers, in the order the
// usage line and the help text show them.
static const OptionEntry optionTable[] = {
    {"--leaves", OptionLeaves, "split each APIC ID by the processor's own topology leaves,\n"
                               "              with core types, totals and the hypervisor", nullptr},
    {"--caches", OptionCaches, "list each cache with the processors that share it, the\n"
                               "              NUMA nodes, and the caches' summary", nullptr},
    {"--json", OptionJson, "print the report as one JSON document, with no key wait", nullptr},
    {"--no-wait", OptionNoWait, "end after the report, with no key wait", nullptr},
    {"--help", OptionHelp, "print this text and exit", "-h"},
    {"--version", OptionVersion, "print the version and exit", nullptr},
#if defined(_WIN32)
    {"/?", OptionHelp, nullptr, "-?"},  // Windows' own ways to ask for help
#endif
};

static bool Answers(OptionKind kind) { return kind == OptionHelp || kind == OptionVersion; }

std::string UsageLine(const char* program, const char* operands)
{
    std::string line = std::string("Usage: ") + program;
    for (const OptionEntry& entry : optionTable)
        if (!Answers(entry.kind)) line += std::string(" [") + entry.name + "]";
    if (operands && *operands) line += std::string(" ") + operands;
    const char* between = " [";
    for (const OptionEntry& entry : optionTable) {
        if (!Answers(entry.kind)) continue;
        line += between + std::string(entry.name);
        between = " | ";
    }
    return line + "]\n";
}

std::string OptionList()
{
    std::string list;
    for (const OptionEntry& entry : optionTable) {
        if (!entry.help) continue;
        std::string name = std::string("  ") + (entry.shortName ? std::string(entry.shortName) + ", " : "") + entry.name;
        name.resize(14, ' ');
        list += name + entry.help + "\n";
    }
    return list;
}

// An argument as a message quotes it: at most a line's worth.
static std::string Quoted(const char* argument)
{
    constexpr size_t longest = 40;
    const std::string text = argument;
    return "'" + (text.size() > longest ? text.substr(0, longest) + "..." : text) + "'";
}

// The entry of the table named argument; null where there is none.
static const OptionEntry* Find(const char* argument)
{
    for (const OptionEntry& entry : optionTable)
        if (std::strcmp(argument, entry.name) == 0 || (entry.shortName && std::strcmp(argument, entry.shortName) == 0))
            return &entry;
    return nullptr;
}

Request ReadAnswers(int argc, char** argv, const char* program, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        const OptionEntry* found = Find(argv[i]);
        if (!found || !Answers(found->kind)) {
            std::fprintf(stderr, "%s: unknown argument '%s'\n%s", program, argv[i], usage);
            return RequestRefused;
        }
    }
    if (argc > 2) {
        std::fprintf(stderr, "%s: --help and --version are each given alone\n%s", program, usage);
        return RequestRefused;
    }
    if (argc == 1) return RequestRun;
    return Find(argv[1])->kind == OptionHelp ? RequestHelp : RequestVersion;
}

Request ReadOptions(int argc, char** argv, const char* program, std::vector<const char*>* operands,
                    const char* operandsUsage)
{
    options = Options{};
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const OptionEntry* found = Find(argv[i]);
        if (!found && operands && argv[i][0] != '-') {
            operands->push_back(argv[i]);
            continue;
        }
        if (!found) {
            std::fprintf(stderr, "%s: unknown option %s\n%s", program, Quoted(argv[i]).c_str(),
                         UsageLine(program, operandsUsage).c_str());
            return RequestRefused;
        }
        switch (found->kind) {
        case OptionLeaves: options.leaves = true; break;
        case OptionCaches: options.caches = true; break;
        case OptionJson: options.form = FormJson; break;
        case OptionNoWait: options.noWait = true; break;
        case OptionHelp: help = true; break;
        case OptionVersion: version = true; break;
        }
    }
    return help ? RequestHelp : version ? RequestVersion : RequestRun;
}
