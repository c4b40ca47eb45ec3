// Lets Ctrl-C stop a fit or a refinement that runs with the GIL released.
#pragma once

namespace mrv::bindings {

// Points the core's interrupt check at one that, in the interpreter's main thread and at most
// every few tens of milliseconds, takes the GIL for a moment and runs Python's pending signal
// handlers; when a handler raises (KeyboardInterrupt for SIGINT), the Python error is thrown as
// pybind11::error_already_set and reaches the caller unchanged. Call it at module init, with the
// GIL held: each module links its own copy of the core.
void installInterruptCheck();

}  // namespace mrv::bindings
