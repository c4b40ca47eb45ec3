#include "bindings/common/InterruptCheck.hpp"

#include <atomic>
#include <chrono>

#include <pybind11/pybind11.h>

#include "core/trees/Interrupt.hpp"

namespace py = pybind11;

namespace mrv::bindings {
namespace {

// Python runs signal handlers in its main thread only, and taking the GIL can mean waiting a
// whole switch interval while another Python thread runs (once per node, that made a fit many
// times slower). So only the main thread checks, and at most once per interval.
constexpr std::chrono::milliseconds checkInterval{50};
std::atomic<unsigned long> mainThreadIdent{0};
std::chrono::steady_clock::time_point nextCheck{};  // read and written by the main thread only

void checkPythonSignals() {
    if (PyThread_get_thread_ident() != mainThreadIdent.load(std::memory_order_relaxed)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextCheck) return;
    nextCheck = now + checkInterval;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

void installInterruptCheck() {
    // The interpreter's main thread, whichever thread imports the module.
    const auto ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    mainThreadIdent.store(ident, std::memory_order_relaxed);
    setInterruptCheck(&checkPythonSignals);
}

}  // namespace mrv::bindings
