// The fault guard: every kind of fault is caught, as often as it comes, and
// after each region the process's signal handling is as it was before it.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/fault_guard.h"

static void Completes() {}
static void Traps() { __builtin_trap(); }  // an illegal instruction, as CPUID where there is none
static void RaisesSegv() { raise(SIGSEGV); }
static void RaisesBus() { raise(SIGBUS); }
static void RaisesFpe() { raise(SIGFPE); }

static const int faultSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};

// A handler of the test's own, to tell that the guard put it back.
static void OwnHandler(int) {}

TEST(FaultGuard, CatchesEveryFaultAgainAndAgainAndLeavesNoTrace)
{
    struct sigaction own = {};
    own.sa_handler = OwnHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before[4];
    for (int i = 0; i < 4; ++i) sigaction(faultSignals[i], &own, &before[i]);
    sigset_t maskBefore;
    sigprocmask(SIG_SETMASK, nullptr, &maskBefore);

    struct Case {
        const char* name;
        void (*body)();
        bool completes;
    };
    const Case cases[] = {
        {"completes", Completes, true}, {"illegal instruction", Traps, false}, {"SIGSEGV", RaisesSegv, false},
        {"SIGBUS", RaisesBus, false},   {"SIGFPE", RaisesFpe, false},          {"completes after faults", Completes, true},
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
            for (const int signalNumber : faultSignals) {
                struct sigaction now;
                sigaction(signalNumber, nullptr, &now);
                EXPECT_EQ(now.sa_handler, OwnHandler) << c.name << ": handler of signal " << signalNumber;
            }
        }
    }
    for (int i = 0; i < 4; ++i) sigaction(faultSignals[i], &before[i], nullptr);
}
