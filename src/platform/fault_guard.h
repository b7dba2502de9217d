// A region in which a processor fault on the calling thread is caught rather
// than ending the process. Kept apart from the other platform calls because
// the simulated machine of the tests replaces those but keeps this one: its
// faulting processors raise real faults that this guard must catch.
#pragma once

// Runs body on the calling thread. Returns true when it completed, false when
// it raised a processor fault (any kind: illegal instruction, protection,
// bus, arithmetic), which is then caught and goes no further. Outside the
// call, the process's own fault handling is as it was.
bool RunFaultProtected(void (*body)());
