// Catching a processor fault on the calling thread. The handler for the four
// fault signals is installed at the first region and stays for the life of
// the process, so that a region itself makes no system call. A signal that
// does not come from an open region on its own thread goes where it would
// have gone without the guard: to the handler the process had before, or to
// the default action.
#include <pthread.h>

#include <csetjmp>
#include <csignal>

#include "platform/fault_guard.h"

static const int faultSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
constexpr int faultSignalCount = sizeof faultSignals / sizeof faultSignals[0];

// What each fault signal did before the guard's handler took its place.
static struct sigaction previousActions[faultSignalCount];

// The innermost region open on this thread, if any.
static thread_local sigjmp_buf* openRegion;

static struct sigaction& PreviousActionOf(int signalNumber)
{
    int i = 0;
    while (i < faultSignalCount - 1 && faultSignals[i] != signalNumber) ++i;
    return previousActions[i];
}

// The flags are an int, some of them with its top bit set.
static bool HasFlag(const struct sigaction& action, unsigned flag) { return (unsigned(action.sa_flags) & flag) != 0; }

// A signal sent by a process (kill, tgkill, sigqueue) rather than raised by
// the instruction that faulted: returning from the handler does not bring
// it back.
static bool SentByProcess(const siginfo_t* info) { return info->si_code <= 0; }

// Hands the signal on as the kernel would have delivered it to the
// previous handler: with its mask and its flags.
static void CallPreviousHandler(int signalNumber, siginfo_t* info, void* context)
{
    struct sigaction& previous = PreviousActionOf(signalNumber);
    const struct sigaction handler = previous;
    if (HasFlag(handler, SA_RESETHAND)) {
        previous.sa_handler = SIG_DFL;
        previous.sa_flags = 0;
    }
    sigset_t blocked = handler.sa_mask;
    if (!HasFlag(handler, SA_NODEFER)) sigaddset(&blocked, signalNumber);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    if (HasFlag(handler, SA_SIGINFO))
        handler.sa_sigaction(signalNumber, info, context);
    else
        handler.sa_handler(signalNumber);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Not a fault of an open region: the signal takes the course it would have
// taken without the guard.
static void PassOn(int signalNumber, siginfo_t* info, void* context)
{
    const struct sigaction& previous = PreviousActionOf(signalNumber);
    const bool ignored = previous.sa_handler == SIG_IGN;
    const bool byDefault = previous.sa_handler == SIG_DFL;
    if (!ignored && !byDefault) {
        CallPreviousHandler(signalNumber, info, context);
        return;
    }
    if (SentByProcess(info)) {
        if (ignored) return;
        // The default action, at once: the process ends by this signal.
        struct sigaction defaultAction = {};
        defaultAction.sa_handler = SIG_DFL;
        sigaction(signalNumber, &defaultAction, nullptr);
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
        raise(signalNumber);
        return;
    }
    // A fault: its instruction runs again on return and faults again, and
    // the kernel then does what the process asked for before. A fault
    // signal that is ignored ends the process all the same.
    sigaction(signalNumber, &previous, nullptr);
}

static void OnFault(int signalNumber, siginfo_t* info, void* context)
{
    if (!openRegion) {
        PassOn(signalNumber, info, context);
        return;
    }
    // Whatever delivered the signal (the kernel, or a runtime that
    // interposes its own handler) may have blocked it for the handler, and
    // the jump restores no mask: a fault signal left blocked would end the
    // process at the next fault. Unblocking them here, on the fault's path,
    // keeps a region that completes free of any system call.
    sigset_t faults;
    sigemptyset(&faults);
    for (const int faultSignal : faultSignals) sigaddset(&faults, faultSignal);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    siglongjmp(*openRegion, 1);
}

static bool InstallFaultHandler()
{
    for (int i = 0; i < faultSignalCount; ++i) {
        sigaction(faultSignals[i], nullptr, &previousActions[i]);
        // On the alternate stack, and restarting interrupted calls, where
        // the previous handler asked for it.
        struct sigaction guard = {};
        guard.sa_sigaction = OnFault;
        guard.sa_flags = SA_SIGINFO | SA_NODEFER | (previousActions[i].sa_flags & (SA_ONSTACK | SA_RESTART));
        sigemptyset(&guard.sa_mask);
        sigaction(faultSignals[i], &guard, nullptr);
    }
    return true;
}

bool RunFaultProtected(void (*body)())
{
    [[maybe_unused]] static const bool installed = InstallFaultHandler();

    // The jump saves no signal mask: saving one is a system call on every
    // region, and the handler unblocks what the fault blocked.
    sigjmp_buf region;
    sigjmp_buf* const outer = openRegion;
    volatile bool completed = false;
    if (sigsetjmp(region, 0) == 0) {
        openRegion = &region;
        body();
        completed = true;
    }
    openRegion = outer;
    return completed;
}
