// Keeps two Python threads from using one model while either of them has released the GIL.
// Calls that rewrite the tree (fit, the refinement) take the model exclusively; calls that only
// read it (predict, predict_proba, the properties, the export) take it shared. A call that cannot
// take it fails at once with std::runtime_error rather than wait, so nothing ever blocks while
// holding the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace mrv::bindings {

inline constexpr const char* modelInUseMessage = "model is in use by another thread";

class ModelUseCounter {
public:
    bool tryAcquireShared() noexcept {
        std::int64_t users = state.load(std::memory_order_relaxed);
        while (users >= 0) {
            if (state.compare_exchange_weak(users, users + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }
    void releaseShared() noexcept { state.fetch_sub(1, std::memory_order_release); }

    bool tryAcquireExclusive() noexcept {
        std::int64_t idle = 0;
        return state.compare_exchange_strong(idle, exclusive, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void releaseExclusive() noexcept { state.store(0, std::memory_order_release); }

private:
    static constexpr std::int64_t exclusive = -1;
    std::atomic<std::int64_t> state{0};  // exclusive, or the number of shared users
};

// Scoped shared use; throws modelInUseMessage when the model is taken exclusively.
class SharedModelUse {
public:
    explicit SharedModelUse(ModelUseCounter& counter) : counter(counter) {
        if (!counter.tryAcquireShared()) throw std::runtime_error(modelInUseMessage);
    }
    ~SharedModelUse() { counter.releaseShared(); }
    SharedModelUse(const SharedModelUse&) = delete;
    SharedModelUse& operator=(const SharedModelUse&) = delete;

private:
    ModelUseCounter& counter;
};

// Scoped exclusive use; throws modelInUseMessage when the model is in any other use.
class ExclusiveModelUse {
public:
    explicit ExclusiveModelUse(ModelUseCounter& counter) : counter(counter) {
        if (!counter.tryAcquireExclusive()) throw std::runtime_error(modelInUseMessage);
    }
    ~ExclusiveModelUse() { counter.releaseExclusive(); }
    ExclusiveModelUse(const ExclusiveModelUse&) = delete;
    ExclusiveModelUse& operator=(const ExclusiveModelUse&) = delete;

private:
    ModelUseCounter& counter;
};

}  // namespace mrv::bindings
