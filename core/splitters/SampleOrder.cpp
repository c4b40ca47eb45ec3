#include "core/splitters/SampleOrder.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

SortedSampleOrder sortSamplesByFeature(const arma::Row<float>& values) {
    const std::uint64_t n = values.n_elem;
    // Each index travels with its value, so that the sort compares without a random read per
    // comparison. The comparisons and moves std::sort makes depend only on the comparison
    // results, which are those of comparing values[a] and values[b]: the order, ties included,
    // is the one sorting the bare indices by their values gives.
    struct Keyed {
        float value;
        unsigned long long index;
    };
    std::vector<Keyed> finite;
    std::vector<unsigned long long> missing;
    finite.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (std::isfinite(values[i])) {
            finite.push_back({values[i], i});
        } else {
            missing.push_back(i);
        }
    }

    // Only finite values are sorted, where this is plain less-than; the NaN-last order keeps it
    // a strict weak order even so.
    std::sort(finite.begin(), finite.end(),
              [](const Keyed& a, const Keyed& b) { return NanLastLess{}(a.value, b.value); });

    SortedSampleOrder result;
    result.finiteCount = finite.size();
    result.order.set_size(n);
    std::uint64_t k = 0;
    for (const Keyed& entry : finite) result.order[k++] = entry.index;
    for (unsigned long long index : missing) result.order[k++] = index;
    return result;
}

arma::Row<float> weightsInSampleOrder(const arma::Col<unsigned long long>& order, const arma::Row<float>& weights) {
    if (weights.is_empty()) return arma::Row<float>(order.n_elem, arma::fill::ones);
    arma::Row<float> sorted(order.n_elem);
    for (arma::uword k = 0; k < order.n_elem; ++k) {
        const unsigned long long index = order[k];
        if (index >= weights.n_elem)
            throw std::invalid_argument("sample_weights index out of range for training sample order");
        sorted[k] = weights[index];
    }
    return sorted;
}

}  // namespace mrv
