// A process-wide hook through which long native loops let their host stop them. The core knows
// nothing of the host: the Python modules set a check at init that raises when a signal (Ctrl-C)
// is pending. The outer growth loop of both tree fits and the refinement sweeps call it between
// nodes, never inside one, so whatever it throws leaves no node half-built.
#pragma once

namespace mrv {

using InterruptCheckFn = void (*)();

// nullptr removes the check. Set it before the loops run (at module init).
void setInterruptCheck(InterruptCheckFn check) noexcept;

// Runs the check, if one is set; propagates whatever it throws.
void checkForInterrupt();

}  // namespace mrv
