// The compact vector the configurations and declarations keep their small tables in: the same
// elements as a std::vector through growth past the inline room, copies, moves and
// self-references.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compact_vector.hpp"

namespace {

using sfhost::CompactVector;

// Every size from empty to far past the inline room of each element size, built by push_back,
// by assign and by resize, against a std::vector built the same way.
template <class T>
void checkGrowth() {
    for (size_t n = 0; n < 40; ++n) {
        std::vector<T> want;
        CompactVector<T> pushed;
        for (size_t i = 0; i < n; ++i) {
            want.push_back(static_cast<T>(i * 7 + 1));
            pushed.push_back(static_cast<T>(i * 7 + 1));
        }
        EXPECT_EQ(pushed, want) << n;
        EXPECT_EQ(pushed.size(), n);
        CompactVector<T> assigned;
        assigned.assign(want.begin(), want.end());
        EXPECT_EQ(assigned, want) << n;
        CompactVector<T> resized(want);
        resized.resize(n + 3, static_cast<T>(5));
        std::vector<T> longer = want;
        longer.resize(n + 3, static_cast<T>(5));
        EXPECT_EQ(resized, longer) << n;
        resized.resize(n / 2);
        EXPECT_EQ(resized, std::vector<T>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n / 2))) << n;
    }
}

TEST(CompactVector, HoldsWhatAVectorHoldsAtEverySize) {
    checkGrowth<char>();
    checkGrowth<uint8_t>();
    checkGrowth<int32_t>();
    checkGrowth<double>();
}

TEST(CompactVector, CopiesAreApartAndAMoveLeavesTheSourceEmpty) {
    for (const size_t n : {size_t{1}, size_t{2}, size_t{9}}) {
        CompactVector<int32_t> a;
        for (size_t i = 0; i < n; ++i) {
            a.push_back(static_cast<int32_t>(i + 1));
        }
        CompactVector<int32_t> copy = a;
        copy[0] = 99;
        EXPECT_EQ(a[0], 1) << n;
        CompactVector<int32_t> moved = std::move(a);
        EXPECT_TRUE(a.empty()) << n;
        EXPECT_EQ(moved.size(), n);
        EXPECT_EQ(moved.back(), static_cast<int32_t>(n));
        a = moved;  // the moved-from vector is usable again
        EXPECT_EQ(a, moved);
        copy = std::move(moved);
        EXPECT_EQ(copy, a);
        copy = copy;  // self-assignment keeps the elements
        EXPECT_EQ(copy, a);
    }
}

TEST(CompactVector, AnElementOfItsOwnStaysValidWhileItGrows) {
    CompactVector<double> v{1.5, 2.5};
    v.push_back(v[0]);  // the third element moves the elements to the heap
    v.assign(12, v[2]);
    EXPECT_EQ(v, std::vector<double>(12, 1.5));
    v.resize(30, v.back());
    EXPECT_EQ(v, std::vector<double>(30, 1.5));
}

}  // namespace
