/*
 * Checks that Armadillo matrices allocate and free through the hook installed by
 * mrv::memory::setAllocator, that passing null pointers stops the hook from being called, and that
 * element access stays bounds-checked.
 */
#include "core/Arma.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

int allocations = 0;
int releases = 0;

void* countingAllocate(std::size_t bytes) {
    ++allocations;
    return std::malloc(bytes);
}

void countingRelease(void* pointer) {
    ++releases;
    std::free(pointer);
}

TEST(ArmaAllocator, MatricesAllocateThroughTheHook) {
    mrv::memory::setAllocator(&countingAllocate, &countingRelease);
    {
        arma::Mat<double> m(100, 100, arma::fill::zeros);
        EXPECT_EQ(allocations, 1);
    }
    EXPECT_EQ(releases, 1);
    mrv::memory::setAllocator(nullptr, nullptr);
    { arma::Mat<double> m(100, 100); }
    EXPECT_EQ(allocations, 1);
}

TEST(ArmaAllocator, BoundsChecksStayOn) {
    arma::Row<float> row(3, arma::fill::zeros);
    EXPECT_THROW({ [[maybe_unused]] float value = row(3); }, std::out_of_range);
}

}  // namespace
