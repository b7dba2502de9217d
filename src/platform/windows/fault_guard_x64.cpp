// Catching a processor fault on the calling thread, on x64 Windows. There the
// system keeps no handler chain in the thread's memory: its frame handlers
// come from the image's unwind tables, which the compiler writes, and this
// compiler has no __try/__except to put a handler of ours there. The guard
// instead adds one vectored handler, once, when the first region opens, and
// keeps each thread's open region in a thread-local slot. The system offers
// the vectored handler every exception of the process, before any frame
// handler (so before any the body might have of its own); it takes one
// exactly when the faulting thread has a region open. A region then costs a
// read and two writes of the calling thread's slot (TlsGetValue and
// TlsSetValue work in the thread's own information block), and no system
// call.
#include <windows.h>

#include "platform/fault_guard.h"

struct GuardRegion {
    void* resume[5];  // __builtin_setjmp buffer: frame, resume point, stack
};

static DWORD openRegionSlot;

// Accepts every exception raised on a thread inside its open region,
// whatever its code or flags, and leaves the body at once: back to the
// region, whose thread the handler runs on. The system's dispatch frames
// below the region are left behind, as the body is our own code and
// registers no handler of its own to be told of the unwind. Jumping out
// instead of returning EXCEPTION_CONTINUE_EXECUTION takes non-continuable
// exceptions too.
static LONG WINAPI OnException(EXCEPTION_POINTERS*)
{
    GuardRegion* region = static_cast<GuardRegion*>(TlsGetValue(openRegionSlot));
    if (!region) return EXCEPTION_CONTINUE_SEARCH;
    __builtin_longjmp(region->resume, 1);
}

// Called once in the process, by the first region, on whichever thread
// opens it; the handler stays for the life of the process.
static DWORD SetUpGuard()
{
    openRegionSlot = TlsAlloc();
    AddVectoredExceptionHandler(1, OnException);
    return openRegionSlot;
}

bool RunFaultProtected(void (*body)())
{
    static const DWORD slot = SetUpGuard();
    GuardRegion region;
    void* const outer = TlsGetValue(slot);  // a region open around this one, or none
    if (__builtin_setjmp(region.resume) != 0) {  // the body raised an exception
        TlsSetValue(slot, outer);
        return false;
    }
    TlsSetValue(slot, &region);
    body();
    TlsSetValue(slot, outer);
    return true;
}
