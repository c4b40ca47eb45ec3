/*
 * Strips a trained router down to what routing needs, freeing the records kept from fitting. It
 * works only on routers that are InnerDiscretizer<std::vector<double>>. It drops their per-sample
 * and per-leaf records first. It then probes each concrete univariate and categorical type by
 * dynamic_cast to free that type's own records, and finally treats leafNodeStats according to the
 * router kind.
 */
#include "core/trees/StoredRouter.hpp"

#include <cstdint>
#include <vector>

#include "core/discretizers/CategoricalDiscretizer.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/discretizers/UnivariateDiscretizer.hpp"

namespace mrv {

namespace {

template <typename T>
void release(T& value) noexcept {
    // Swapping with a temporary hands the buffer to the temporary, which frees it when destroyed.
    T().swap(value);
}

template <typename U>
void releaseUnivariate(InnerDiscretizerBase& router) noexcept {
    if (auto* u = dynamic_cast<U*>(&router)) {
        release(u->binPredictions);
        release(u->missingStats);
        release(u->missingSamples);
    }
}

template <typename C>
bool releaseCategorical(InnerDiscretizerBase& router) noexcept {
    auto* c = dynamic_cast<C*>(&router);
    if (c == nullptr) return false;
    release(c->binPredictions);
    release(c->leaves);
    return true;
}

}  // namespace

void keepRoutingStateOnly(InnerDiscretizerBase& router) noexcept {
    auto* inner = dynamic_cast<InnerDiscretizer<std::vector<double>>*>(&router);
    // Any other router is left untouched.
    if (inner == nullptr) return;
    release(inner->inSampleDiscretizations);
    release(inner->flatBinStarts);
    release(inner->flatBinSamples);
    inner->flatLeafNodeStats = BinStatsTable();
    release(inner->leafNodeSampleCounts);
    release(inner->leafNodeWeights);

    releaseUnivariate<UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>>(router);
    releaseUnivariate<UnivariateDiscretizer<std::vector<double>, std::vector<float>>>(router);
    // The || stops at the first type that matches, so at most one categorical release runs.
    const bool categorical =
        releaseCategorical<CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>>(router) ||
        releaseCategorical<CategoricalDiscretizer<std::vector<double>, std::vector<float>>>(router);
    // Categorical routers keep the outer vector's length, since it gives the bin count, and only
    // empty each bin.
    if (categorical) {
        // A categorical router reads its missing bin from the number of bins, which stays.
        for (std::vector<std::vector<double>>& bin : inner->leafNodeStats) release(bin);
    } else {
        // Univariate routers count their bins by their bounds, pair routers by their tree.
        release(inner->leafNodeStats);
    }
}

}  // namespace mrv
