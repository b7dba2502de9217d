// A region in which a processor fault on the calling thread is caught rather
// than ending the process. Kept apart from the other platform calls because
// the simulated machine of the tests replaces those but keeps this one: its
// faulting processors raise real faults that this guard must catch.
#pragma once

// Runs body on the calling thread. Returns true when it completed, false when
// it raised a processor fault (any kind: illegal instruction, protection,
// bus, arithmetic), which is then caught and goes no further. Regions may
// nest, and each thread has its own. Anywhere else a fault, or a fault
// signal sent by kill, takes the course it takes without the guard: the
// process's own handler, or the default action.
bool RunFaultProtected(void (*body)());
