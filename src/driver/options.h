// The command line: the options a run takes, and their one reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the command line asks of the run, read once before it (ReadOptions)
// and read by the run alone.
enum ReportForm : uint8_t { FormText, FormJson };
struct Options {
    ReportForm form;  // --json: the report as one JSON document
    bool noWait;      // --no-wait: never the key wait
    // --leaves: the walk splits each processor's whole APIC ID by its own
    // topology leaves, and prints the leaves' lines and totals.
    bool leaves;
    // --caches: the walk reads each processor's caches too, and the report
    // lists them, the NUMA nodes and the caches' summary.
    bool caches;
};
extern Options options;

// What a command line asks for: the run, or one of the two answers, or
// nothing, refused.
enum Request : uint8_t { RequestRun, RequestHelp, RequestVersion, RequestRefused };

// Reads the arguments into options. Every argument is read before anything
// is answered: one that is no option is refused (named on standard error
// under program's name, with the usage line), wherever it stands, except
// that where operands is given the arguments that are no options go there
// (the replay tool's FILE, which operandsUsage names in the usage line).
// Otherwise --help, given anywhere, answers before --version, and an
// option given twice counts once.
Request ReadOptions(int argc, char** argv, const char* program, std::vector<const char*>* operands = nullptr,
                    const char* operandsUsage = "");

// Reads the arguments of a program that takes none but the two answers,
// each alone (coremap-dump): RequestRun where none is given. The first
// argument that is no answer is refused, named on standard error under
// program's name and followed by usage; so is more than one answer.
Request ReadAnswers(int argc, char** argv, const char* program, const char* usage);

// "Usage: PROGRAM [--leaves] [--caches] [--json] [--no-wait] OPERANDS [--help | --version]\n",
// from the one table of the options.
std::string UsageLine(const char* program, const char* operands);

// The options table as the help text lists it: one line each, aligned.
std::string OptionList();
