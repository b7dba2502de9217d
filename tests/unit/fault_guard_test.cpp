// The fault guard: every kind of fault in a region is caught, as often as it
// comes and in nested regions; and a fault or fault signal anywhere else
// takes the course it takes in a process that never opened a region.
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_guard.h"

static void Completes() {}
static void Traps() { __builtin_trap(); }  // an illegal instruction, as CPUID where there is none
static void RaisesSegv() { raise(SIGSEGV); }
static void RaisesBus() { raise(SIGBUS); }
static void RaisesFpe() { raise(SIGFPE); }

// A store that the processor refuses: a page mapped without access.
static volatile int* ProtectedPage()
{
    static void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}
static void WritesToProtectedPage() { *ProtectedPage() = 1; }

static const int faultSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};

TEST(FaultGuard, CatchesEveryFaultAgainAndAgain)
{
    sigset_t maskBefore;
    sigprocmask(SIG_SETMASK, nullptr, &maskBefore);

    struct Case {
        const char* name;
        void (*body)();
        bool completes;
    };
    const Case cases[] = {
        {"completes", Completes, true},       {"illegal instruction", Traps, false},
        {"write to a protected page", WritesToProtectedPage, false}, {"SIGSEGV", RaisesSegv, false},
        {"SIGBUS", RaisesBus, false},         {"SIGFPE", RaisesFpe, false},
        {"completes after faults", Completes, true},
    };
    // Several rounds: a fault signal left blocked after a caught fault would
    // end the process at the next one.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(RunFaultProtected(c.body), c.completes) << c.name;
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            for (const int signalNumber : faultSignals)
                EXPECT_EQ(sigismember(&mask, signalNumber), sigismember(&maskBefore, signalNumber))
                    << c.name << ": signal " << signalNumber << " blocked after the region";
        }
    }
}

// Regions inside regions: the inner one takes its own body's fault, the
// outer one what is raised after the inner one has closed.
static bool innerCaught;
static void InnerFaultThenComplete() { innerCaught = !RunFaultProtected(Traps); }
static void InnerFaultThenFault()
{
    innerCaught = !RunFaultProtected(Traps);
    WritesToProtectedPage();
}

TEST(FaultGuard, NestedRegionsEachTakeTheirOwnFault)
{
    innerCaught = false;
    EXPECT_TRUE(RunFaultProtected(InnerFaultThenComplete));
    EXPECT_TRUE(innerCaught);
    innerCaught = false;
    EXPECT_FALSE(RunFaultProtected(InnerFaultThenFault));
    EXPECT_TRUE(innerCaught);
    EXPECT_FALSE(RunFaultProtected(Traps));
}

// Outside a region. Each case runs in a process of its own, this program
// started afresh with the case in its environment, since the guard's
// handler, once installed, stays for the life of the process: the case
// gives the fault signals their disposition, opens regions or not, and then
// meets a fault or a fault signal. With regions and without, the process
// must end alike, and as the disposition says.
enum Disposition { byDefault, ignored, ownHandler, ownInfoHandler };
enum Event { trap, protectedWrite, killSegv, killIll, trapOnOtherThread };
static const char caseVariable[] = "COREMAP_FAULT_GUARD_CASE";

static int SignalOf(Event event) { return event == protectedWrite || event == killSegv ? SIGSEGV : SIGILL; }
static bool SentByKill(Event event) { return event == killSegv || event == killIll; }

// Exit codes of the case process.
constexpr int caughtInRegion = 70;   // a fault outside the region was caught
constexpr int missedInRegion = 71;   // the region's own fault was not caught
constexpr int plainHandler = 50;     // the process's handler got the signal
constexpr int infoHandlerFault = 41; // the process's SA_SIGINFO handler, a fault
constexpr int infoHandlerSent = 42;  // the same, a signal sent by kill
constexpr int notBlocked = 10;       // added when the signal was not blocked in its handler
constexpr int wrongSignal = 60;

static void PlainHandler(int) { _exit(plainHandler); }
static void InfoHandler(int signalNumber, siginfo_t* info, void*)
{
    if (info->si_signo != signalNumber) _exit(wrongSignal);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    _exit((info->si_code <= 0 ? infoHandlerSent : infoHandlerFault) + (sigismember(&mask, signalNumber) ? 0 : notBlocked));
}

static void Meet(Event event)
{
    switch (event) {
    case trap: Traps(); break;
    case protectedWrite: WritesToProtectedPage(); break;
    case killSegv: kill(getpid(), SIGSEGV); break;
    case killIll: kill(getpid(), SIGILL); break;
    case trapOnOtherThread: std::thread(Traps).join(); break;
    }
}

static Event eventInRegion;
static void MeetInRegion() { Meet(eventInRegion); }

[[noreturn]] static void RunCase(const char* text)
{
    int disposition = 0, event = 0, withRegions = 0;
    if (std::sscanf(text, "%d %d %d", &disposition, &event, &withRegions) != 3) _exit(99);
    alarm(20);  // a swallowed fault that faults again for ever ends here
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (disposition == byDefault) action.sa_handler = SIG_DFL;
    if (disposition == ignored) action.sa_handler = SIG_IGN;
    if (disposition == ownHandler) action.sa_handler = PlainHandler;
    if (disposition == ownInfoHandler) {
        action.sa_sigaction = InfoHandler;
        action.sa_flags = SA_SIGINFO;
    }
    for (const int signalNumber : faultSignals) sigaction(signalNumber, &action, nullptr);

    if (withRegions) {
        if (!RunFaultProtected(Completes)) _exit(caughtInRegion);
        if (RunFaultProtected(Traps)) _exit(missedInRegion);
    }
    if (withRegions && event == trapOnOtherThread) {
        // The main thread is inside a region while the other thread faults.
        eventInRegion = Event(event);
        if (!RunFaultProtected(MeetInRegion)) _exit(caughtInRegion);
    } else {
        Meet(Event(event));
    }
    _exit(0);
}

// Before main: a process started for one case runs only that case.
static const bool runsCase = [] {
    if (const char* text = std::getenv(caseVariable)) RunCase(text);
    return false;
}();

static std::string Ending(int status)
{
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

static std::string EndingOfCase(Disposition disposition, Event event, bool withRegions)
{
    const std::string setting = std::string(caseVariable) + "=" + std::to_string(disposition) + " " +
                                std::to_string(event) + " " + std::to_string(withRegions);
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, caseVariable, sizeof caseVariable - 1) != 0) environment.push_back(*variable);
    environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t child;
    if (posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()) != 0) return "not started";
    int status;
    if (waitpid(child, &status, 0) != child) return "lost";
    return Ending(status);
}

static std::string ExpectedEnding(Disposition disposition, Event event)
{
    const int signalNumber = SignalOf(event);
    switch (disposition) {
    case byDefault: return "signal " + std::to_string(signalNumber);
    case ignored: return SentByKill(event) ? "exit 0" : "signal " + std::to_string(signalNumber);
    case ownHandler: return "exit " + std::to_string(plainHandler);
    case ownInfoHandler: return "exit " + std::to_string(SentByKill(event) ? infoHandlerSent : infoHandlerFault);
    }
    return "";
}

TEST(FaultGuard, OutsideARegionEverySignalTakesItsOwnCourse)
{
    ASSERT_FALSE(runsCase);
    const char* const dispositionNames[] = {"default action", "ignored", "own handler", "own SA_SIGINFO handler"};
    const char* const eventNames[] = {"illegal instruction", "write to a protected page", "kill -SEGV", "kill -ILL",
                                      "illegal instruction on another thread"};
    for (const Disposition disposition : {byDefault, ignored, ownHandler, ownInfoHandler}) {
        for (const Event event : {trap, protectedWrite, killSegv, killIll, trapOnOtherThread}) {
            const std::string expected = ExpectedEnding(disposition, event);
            for (const bool withRegions : {false, true})
                EXPECT_EQ(EndingOfCase(disposition, event, withRegions), expected)
                    << dispositionNames[disposition] << ", " << eventNames[event]
                    << (withRegions ? ", after regions" : ", in a process that never opened one");
        }
    }
}
