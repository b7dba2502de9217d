// Catching a processor fault on the calling thread with the system's
// structured exception handling. The region is an exception-registration
// record, pushed on the calling thread's own handler chain (fs:[0]) for the
// length of the body and popped after it: the system offers it exactly the
// exceptions raised on this thread while it is open, and opening and closing
// it are a few stores, no system call.
#include <windows.h>

#include "platform/fault_guard.h"

// The system walks the chain through the first two words; the rest is where
// the region goes on when its handler takes an exception.
struct GuardRegion {
    GuardRegion* previous;
    PEXCEPTION_ROUTINE handler;
    void* resume[5];  // __builtin_setjmp buffer: frame, resume point, stack
};

static GuardRegion* HandlerChain()
{
    GuardRegion* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

static void SetHandlerChain(GuardRegion* head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Accepts every exception, whatever its code or flags, and leaves the body
// at once: back to the open region, with the chain as it was before the
// region. The system's dispatch frames below the region are left behind, as
// the body is our own code and registers no handler of its own to be told of
// the unwind. Jumping out instead of returning ExceptionContinueExecution
// takes non-continuable exceptions too.
static EXCEPTION_DISPOSITION NTAPI OnGuardedException(EXCEPTION_RECORD* record, void* establisherFrame,
                                                      CONTEXT*, void*)
{
    // Called again while another handler unwinds past the region: nothing
    // to clean up, and the unwinding goes on.
    if (record->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
    GuardRegion* region = static_cast<GuardRegion*>(establisherFrame);
    SetHandlerChain(region->previous);
    __builtin_longjmp(region->resume, 1);
}

bool RunFaultProtected(void (*body)())
{
    GuardRegion region;
    region.previous = HandlerChain();
    region.handler = OnGuardedException;
    if (__builtin_setjmp(region.resume) != 0) return false;  // the body raised an exception

    SetHandlerChain(&region);
    body();
    SetHandlerChain(region.previous);
    return true;
}
