// The fault guard on Windows: every kind of exception raised in the region is
// caught, as often as it comes, on 32-bit x86 the thread's handler chain is
// as it was after each region, and an exception outside an open region, on
// the same thread or another, goes on to the process's own handling.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fault_guard.h"

static void Completes() {}
static void Traps() { __builtin_trap(); }  // an illegal instruction, as CPUID where there is none

static int* volatile nowhere = nullptr;
static void WritesThroughNull() { *nowhere = 1; }

static volatile int dividend = 7, zero = 0;
volatile int quotient;
static void DividesByZero() { quotient = dividend / zero; }

static void Breakpoint() { __asm__ __volatile__("int3"); }
static void Privileged() { __asm__ __volatile__("hlt"); }
static void RaisesSoftware() { RaiseException(0xE0C0DE01, 0, 0, nullptr); }
static void RaisesNonContinuable() { RaiseException(0xE0C0DE02, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

// Regions inside regions: the inner one takes its own body's exception, the
// outer one only what is raised outside the inner one.
static void InnerFaultCaughtInside()
{
    if (RunFaultProtected(Traps)) std::abort();
}
static void InnerCompletesThenFaults()
{
    if (!RunFaultProtected(Completes)) std::abort();
    Traps();
}

// The head of the thread's handler chain on 32-bit x86: the first word of
// its information block, at fs:[0]. x64 has no such chain.
static void* ChainHead()
{
    void* head = nullptr;
#if defined(__i386__)
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
#endif
    return head;
}

TEST(FaultGuardWindows, CatchesEveryExceptionAgainAndAgainAndLeavesTheChainAsItWas)
{
    struct Case {
        const char* name;
        void (*body)();
        bool completes;
    };
    const Case cases[] = {
        {"completes", Completes, true},
        {"illegal instruction", Traps, false},
        {"access violation", WritesThroughNull, false},
        {"integer division by zero", DividesByZero, false},
        {"breakpoint", Breakpoint, false},
        {"privileged instruction", Privileged, false},
        {"software exception", RaisesSoftware, false},
        {"non-continuable exception", RaisesNonContinuable, false},
        {"inner region takes its fault", InnerFaultCaughtInside, true},
        {"fault after an inner region closed", InnerCompletesThenFaults, false},
        {"completes after faults", Completes, true},
    };
    void* const before = ChainHead();
    // Several rounds: a region that left the chain or the thread's state
    // damaged would show at the next fault.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(RunFaultProtected(c.body), c.completes) << c.name;
            EXPECT_EQ(ChainHead(), before) << c.name << ": handler chain after the region";
        }
    }
}

// The process's last word on an exception that no handler took.
static LONG WINAPI ExitWith42(EXCEPTION_POINTERS*) { ExitProcess(42); }

static DWORD WINAPI FaultsOnItsOwnThread(void*)
{
    Traps();
    return 0;
}

static HANDLE opened, parked;
static void WaitsForever()
{
    SetEvent(opened);
    WaitForSingleObject(parked, INFINITE);
}
static DWORD WINAPI HoldsARegionOpen(void*)
{
    RunFaultProtected(WaitsForever);
    return 0;
}

TEST(FaultGuardWindowsDeathTest, ExceptionsOutsideAnOpenRegionAreNotCaught)
{
    // On the same thread, after regions that caught a fault and that completed.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(ExitWith42);
            RunFaultProtected(Traps);
            RunFaultProtected(Completes);
            Traps();
        },
        testing::ExitedWithCode(42), "");
    // On another thread while this one has no region open.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(ExitWith42);
            RunFaultProtected(Traps);
            WaitForSingleObject(CreateThread(nullptr, 0, FaultsOnItsOwnThread, nullptr, 0, nullptr), INFINITE);
            ExitProcess(0);
        },
        testing::ExitedWithCode(42), "");
    // On this thread while another thread holds a region open.
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(ExitWith42);
            opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            CreateThread(nullptr, 0, HoldsARegionOpen, nullptr, 0, nullptr);
            WaitForSingleObject(opened, INFINITE);
            Traps();
        },
        testing::ExitedWithCode(42), "");
}
