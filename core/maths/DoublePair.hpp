// Two doubles in one vector register (SSE2 on x86-64, NEON on AArch64). The threshold sweep
// evaluates the two sides of a split with the same operations in the same order lane by lane,
// so each lane rounds exactly like the scalar formula; the divider, which bounds the sweep,
// then serves both sides at once.
#pragma once

namespace mrv {

using DoublePair = double __attribute__((vector_size(16)));

}  // namespace mrv
