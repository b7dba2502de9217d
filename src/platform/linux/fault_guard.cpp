// Catching a processor fault on the calling thread: the fault signals are
// routed to a handler that jumps back into the open region, and the
// process's own handlers are put back when the region closes.
#include <pthread.h>

#include <csetjmp>
#include <csignal>

#include "platform/fault_guard.h"

static const int faultSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
constexpr int faultSignalCount = sizeof faultSignals / sizeof faultSignals[0];

// The handlers in force before the open region; one region is open at a time.
static struct sigaction savedActions[faultSignalCount];

// The region open on this thread, if any.
static thread_local sigjmp_buf* openRegion;

static void OnFault(int signalNumber)
{
    if (openRegion) {
        // Whatever delivered the signal (the kernel, or a runtime that
        // interposes its own handler) may have blocked it for the handler,
        // and a fault signal left blocked would kill the process at the next
        // fault. Unblocking them here, on the fault's path, keeps a region
        // that completes free of any system call for the mask.
        sigset_t faults;
        sigemptyset(&faults);
        for (int i = 0; i < faultSignalCount; ++i) sigaddset(&faults, faultSignals[i]);
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        siglongjmp(*openRegion, 1);
    }
    // A fault on a thread with no open region is not ours: give the signal
    // back to the handler it had, and let the instruction fault again there.
    for (int i = 0; i < faultSignalCount; ++i)
        if (faultSignals[i] == signalNumber) sigaction(signalNumber, &savedActions[i], nullptr);
}

bool RunFaultProtected(void (*body)())
{
    struct sigaction guard = {};
    guard.sa_handler = OnFault;
    guard.sa_flags = SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    for (int i = 0; i < faultSignalCount; ++i) sigaction(faultSignals[i], &guard, &savedActions[i]);

    // The jump saves no signal mask: saving one is a system call on every
    // region, and the handler unblocks what the fault blocked.
    sigjmp_buf region;
    volatile bool completed = false;
    if (sigsetjmp(region, 0) == 0) {
        openRegion = &region;
        body();
        completed = true;
    }
    openRegion = nullptr;

    for (int i = 0; i < faultSignalCount; ++i) sigaction(faultSignals[i], &savedActions[i], nullptr);
    return completed;
}
