// The run: the hardware report, the identification line, the walk over the
// processors and the note, in the form the options ask for.
#pragma once

// The whole run as the entry routine makes it; returns the exit status: 0,
// or 1 when the report could not be written whole.
int RunReport();
