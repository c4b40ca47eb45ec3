// Installs an interrupt check that throws Interrupted on its n-th call, and removes it again.
#pragma once

#include "core/trees/Interrupt.hpp"

namespace mrv::test {

struct Interrupted {};

class InterruptAt {
public:
    explicit InterruptAt(int call) {
        remaining = call;
        setInterruptCheck(&check);
    }
    ~InterruptAt() { setInterruptCheck(nullptr); }
    InterruptAt(const InterruptAt&) = delete;
    InterruptAt& operator=(const InterruptAt&) = delete;

private:
    static void check() {
        if (--remaining == 0) throw Interrupted{};
    }
    static inline int remaining = 0;
};

}  // namespace mrv::test
