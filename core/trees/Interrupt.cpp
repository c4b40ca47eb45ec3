#include "core/trees/Interrupt.hpp"

#include <atomic>

namespace mrv {
namespace {

// Relaxed is enough: the check is set once at module init, before any loop runs.
std::atomic<InterruptCheckFn> currentCheck{nullptr};

}  // namespace

void setInterruptCheck(InterruptCheckFn check) noexcept {
    currentCheck.store(check, std::memory_order_relaxed);
}

void checkForInterrupt() {
    if (const InterruptCheckFn check = currentCheck.load(std::memory_order_relaxed)) check();
}

}  // namespace mrv
