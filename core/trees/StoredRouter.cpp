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
void releaseCategorical(InnerDiscretizerBase& router) noexcept {
    if (auto* c = dynamic_cast<C*>(&router)) {
        release(c->binPredictions);
        release(c->leaves);
    }
}

}  // namespace

void keepRoutingStateOnly(InnerDiscretizerBase& router) noexcept {
    auto* inner = dynamic_cast<InnerDiscretizer<std::vector<double>>*>(&router);
    if (inner == nullptr) return;
    release(inner->inSampleDiscretizations);
    release(inner->leafNodeSampleCounts);
    release(inner->leafNodeWeights);
    // The number of bins stays: the missing bin and the bin count are read from it.
    for (std::vector<std::vector<double>>& bin : inner->leafNodeStats) release(bin);

    releaseUnivariate<UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>>(router);
    releaseUnivariate<UnivariateDiscretizer<std::vector<double>, std::vector<float>>>(router);
    releaseCategorical<CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>>(router);
    releaseCategorical<CategoricalDiscretizer<std::vector<double>, std::vector<float>>>(router);
}

}  // namespace mrv
