// Tests of the host's MEX array library (libsfmx).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "matrix.h"
#include "mex.h"
#include "mx_array.hpp"

namespace {

using sfhost::mx::MxPtr;

// One row of expectations: the id passed to the creation call, then the class name and the element
// size in bytes that the new array must report.
struct NumericClass {
    mxClassID id;
    const char* name;
    size_t size;
};

// The table drives the plain creation test, oneOfEachClass and storeSamples, so a new row extends
// them together. The lists in ComplexIntegerArraysKeepBothPartsApart and
// FirstRealElementOfEveryValueClass are separate and need their own entry.
const NumericClass kNumericClasses[] = {
    {mxDOUBLE_CLASS, "double", 8}, {mxSINGLE_CLASS, "single", 4}, {mxINT8_CLASS, "int8", 1},
    {mxUINT8_CLASS, "uint8", 1},   {mxINT16_CLASS, "int16", 2},   {mxUINT16_CLASS, "uint16", 2},
    {mxINT32_CLASS, "int32", 4},   {mxUINT32_CLASS, "uint32", 4}, {mxINT64_CLASS, "int64", 8},
    {mxUINT64_CLASS, "uint64", 8},
};

// One array of every class, each 2-by-3, for the per-class view checks.
std::vector<MxPtr> oneOfEachClass() {
    // Ten numeric arrays from the table come first, then logical, char, cell and struct, 14 in
    // total. They are created real, which lets the mxGetData test expect a null imaginary pointer
    // for each of them.
    std::vector<MxPtr> all;
    for (const NumericClass& c : kNumericClasses)
        all.emplace_back(mxCreateNumericMatrix(2, 3, c.id, mxREAL));
    all.emplace_back(mxCreateLogicalMatrix(2, 3));
    const mwSize dims[2] = {2, 3};
    all.emplace_back(mxCreateCharArray(2, dims));
    all.emplace_back(mxCreateCellMatrix(2, 3));
    const char* fields[] = {"a"};
    all.emplace_back(mxCreateStructMatrix(2, 3, 1, fields));
    return all;
}

TEST(MxCreate, NumericClassesHaveShapeSizeNameAndZeroData) {
    for (const NumericClass& c : kNumericClasses) {
        SCOPED_TRACE(c.name);
        MxPtr a(mxCreateNumericMatrix(2, 3, c.id, mxREAL));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(mxGetClassID(a.get()), c.id);
        EXPECT_STREQ(mxGetClassName(a.get()), c.name);
        EXPECT_TRUE(mxIsClass(a.get(), c.name));
        EXPECT_EQ(mxGetElementSize(a.get()), c.size);
        EXPECT_TRUE(mxIsNumeric(a.get()));
        EXPECT_FALSE(mxIsComplex(a.get()));
        EXPECT_EQ(mxGetM(a.get()), 2u);
        EXPECT_EQ(mxGetN(a.get()), 3u);
        EXPECT_EQ(mxGetNumberOfElements(a.get()), 6u);
        ASSERT_EQ(mxGetNumberOfDimensions(a.get()), 2u);
        EXPECT_EQ(mxGetDimensions(a.get())[0], 2u);
        EXPECT_EQ(mxGetDimensions(a.get())[1], 3u);
        const auto* bytes = static_cast<const unsigned char*>(mxGetData(a.get()));
        ASSERT_NE(bytes, nullptr);
        // The data is checked as raw bytes, so one loop serves every element type: 6 elements of
        // int32 give 6 * 4 = 24 bytes. The ASSERT above stops the test before a null pointer could
        // be read.
        for (size_t i = 0; i < 6 * c.size; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(MxCreate, NonNumericClassesAreNotNumeric) {
    const mwSize dims[2] = {1, 2};
    const char* fields[] = {"f"};
    // Each case owns its array through MxPtr, so the loop below takes the cases by reference. For
    // cell and struct the expected element size is that of a pointer, since their elements are
    // arrays and not values.
    struct Case {
        MxPtr array;
        const char* name;
        size_t size;
    } cases[] = {
        {MxPtr(mxCreateLogicalMatrix(1, 2)), "logical", 1},
        {MxPtr(mxCreateCharArray(2, dims)), "char", 2},
        {MxPtr(mxCreateCellMatrix(1, 2)), "cell", sizeof(mxArray*)},
        {MxPtr(mxCreateStructMatrix(1, 2, 1, fields)), "struct", sizeof(mxArray*)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.array, nullptr);
        EXPECT_STREQ(mxGetClassName(c.array.get()), c.name);
        EXPECT_EQ(mxGetElementSize(c.array.get()), c.size);
        EXPECT_FALSE(mxIsNumeric(c.array.get()));
        EXPECT_EQ(mxGetNumberOfElements(c.array.get()), 2u);
    }
}

TEST(MxCreate, ComplexStorageIsSeparateForEveryNumericClass) {
    MxPtr d(mxCreateDoubleMatrix(1, 2, mxCOMPLEX));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(mxIsComplex(d.get()));
    ASSERT_NE(mxGetPr(d.get()), nullptr);
    ASSERT_NE(mxGetPi(d.get()), nullptr);
    // The two parts must be separate buffers, not interleaved pairs. For a double array mxGetPi
    // and mxGetImagData are two ways to the same imaginary buffer.
    EXPECT_NE(mxGetPr(d.get()), mxGetPi(d.get()));
    EXPECT_EQ(mxGetPi(d.get()), mxGetImagData(d.get()));
    EXPECT_EQ(mxGetPi(d.get())[1], 0.0);

    MxPtr s(mxCreateNumericMatrix(1, 2, mxSINGLE_CLASS, mxCOMPLEX));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(mxGetImagData(s.get()), nullptr);
    EXPECT_EQ(mxGetPi(s.get()), nullptr);  // not a double array

    // mxCreateNumericMatrix refuses the cell and char ids even for a valid 1-by-1 shape, and
    // refuses a complex logical. Those classes have their own creation functions.
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxCELL_CLASS, mxREAL), nullptr);
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxLOGICAL_CLASS, mxCOMPLEX), nullptr);
    EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxCHAR_CLASS, mxREAL), nullptr);
}

// Complex integer arrays: a zeroed imaginary buffer of the class's element type, apart from the
// real one; mxGetScalar gives the real part; a duplicate copies both parts.
TEST(MxCreate, ComplexIntegerArraysKeepBothPartsApart) {
    // Double and single are left out because the test sets one low byte to 5 and expects the
    // scalar 5.0, which holds for integers but not for floating-point bit patterns.
    const mxClassID classes[] = {mxINT8_CLASS,  mxUINT8_CLASS,  mxINT16_CLASS, mxUINT16_CLASS,
                                 mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS};
    for (const mxClassID id : classes) {
        SCOPED_TRACE(static_cast<int>(id));
        MxPtr a(mxCreateNumericMatrix(2, 3, id, mxCOMPLEX));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(mxIsComplex(a.get()));
        EXPECT_TRUE(mxIsNumeric(a.get()));
        EXPECT_EQ(mxGetClassID(a.get()), id);
        EXPECT_EQ(mxGetNumberOfElements(a.get()), 6u);
        const size_t size = mxGetElementSize(a.get());
        auto* re = static_cast<unsigned char*>(mxGetData(a.get()));
        auto* im = static_cast<unsigned char*>(mxGetImagData(a.get()));
        ASSERT_NE(re, nullptr);
        ASSERT_NE(im, nullptr);
        EXPECT_NE(re, im);
        for (size_t k = 0; k < 6 * size; ++k) EXPECT_EQ(im[k], 0u);
        EXPECT_EQ(mxGetPi(a.get()), nullptr);  // not a double array
        // Every class holds 5 in its first byte (little-endian) and 7 in the imaginary part.
        re[0] = 5;
        im[0] = 7;
        // The index depends on the element size: byte 5 for int8 and byte 47 for int64. Even with
        // one-byte elements it is not byte 0, so the 7 written there survives.
        im[6 * size - 1] = 1;  // the last byte of the imaginary buffer is writable
        EXPECT_EQ(mxGetScalar(a.get()), 5.0);

        // The copy is taken before both originals are overwritten with 9. If it shared either
        // buffer, the checks below would read 9 and not 5 or 7.
        MxPtr copy(mxDuplicateArray(a.get()));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(mxIsComplex(copy.get()));
        re[0] = 9;
        im[0] = 9;
        const auto* cre = static_cast<const unsigned char*>(mxGetData(copy.get()));
        const auto* cim = static_cast<const unsigned char*>(mxGetImagData(copy.get()));
        EXPECT_EQ(cre[0], 5u);
        EXPECT_EQ(cim[0], 7u);
        EXPECT_EQ(cim[6 * size - 1], 1u);

        MxPtr real(mxCreateNumericMatrix(1, 1, id, mxREAL));
        EXPECT_FALSE(mxIsComplex(real.get()));
        EXPECT_EQ(mxGetImagData(real.get()), nullptr);
    }
    // With no elements there is no imaginary value to look at, yet the array must still report
    // itself as complex.
    MxPtr empty(mxCreateNumericMatrix(0, 3, mxINT16_CLASS, mxCOMPLEX));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(mxIsComplex(empty.get()));
    EXPECT_TRUE(mxIsEmpty(empty.get()));
}

// Creation must judge the true element count and not a product that has wrapped. The shifts by 33
// and 40 bits take a 64-bit size_t for granted.
TEST(MxCreate, OversizedOrOverflowingSizesGiveNull) {
    const size_t max = std::numeric_limits<size_t>::max();
    // 2^20 * 2^20 is 2^40 elements, which does not wrap, so this call is refused for its size
    // alone.
    EXPECT_EQ(mxCreateDoubleMatrix(size_t{1} << 20, size_t{1} << 20, mxREAL), nullptr);
    EXPECT_EQ(mxCreateDoubleMatrix(max, 2, mxREAL), nullptr);  // m*n wraps around
    // 2^33 * 2^31 is 2^64, which leaves 0 in a 64-bit size_t. A check of the product alone would
    // take this for an empty matrix and accept it.
    EXPECT_EQ(mxCreateDoubleMatrix(size_t{1} << 33, size_t{1} << 31, mxREAL), nullptr);  // wraps to 0
    // One-byte elements put the count just one past kMaxElements, so this call tests the edge of
    // the limit and not a far larger request.
    EXPECT_EQ(mxCreateNumericMatrix(1, sfhost::mx::kMaxElements + 1, mxINT8_CLASS, mxREAL), nullptr);
    // max * max wraps to 1, so a check made after the multiplication would see a harmless scalar.
    EXPECT_EQ(mxCreateLogicalMatrix(max, max), nullptr);
    EXPECT_EQ(mxCreateCellMatrix(size_t{1} << 40, 1), nullptr);
    const mwSize dims[2] = {1, sfhost::mx::kMaxElements + 1};
    EXPECT_EQ(mxCreateCharArray(2, dims), nullptr);

    // A struct without fields stores nothing per element, so the element limit itself is
    // what decides.
    MxPtr atLimit(mxCreateStructMatrix(1, sfhost::mx::kMaxElements, 0, nullptr));
    ASSERT_NE(atLimit, nullptr);
    EXPECT_EQ(mxGetNumberOfElements(atLimit.get()), sfhost::mx::kMaxElements);
    EXPECT_EQ(mxCreateStructMatrix(1, sfhost::mx::kMaxElements + 1, 0, nullptr), nullptr);
}

TEST(MxCreate, EmptyShapesHaveValidDataAndReadAsZero) {
    // Both dimensions zero, only the columns zero and only the rows zero. The shape must be kept
    // as given, so 0x3 reports 3 columns although it holds nothing.
    const std::pair<size_t, size_t> shapes[] = {{0, 0}, {1, 0}, {0, 3}};
    for (const auto& [m, n] : shapes) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        std::vector<MxPtr> arrays;
        arrays.emplace_back(mxCreateDoubleMatrix(m, n, mxCOMPLEX));
        arrays.emplace_back(mxCreateNumericMatrix(m, n, mxUINT16_CLASS, mxREAL));
        arrays.emplace_back(mxCreateLogicalMatrix(m, n));
        for (const MxPtr& a : arrays) {
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(mxIsEmpty(a.get()));
            EXPECT_FALSE(mxIsScalar(a.get()));
            EXPECT_EQ(mxGetNumberOfElements(a.get()), 0u);
            EXPECT_EQ(mxGetM(a.get()), m);
            EXPECT_EQ(mxGetN(a.get()), n);
            // Empty value arrays still hand out a non-null data pointer, so a caller can tell an
            // empty array from a null one. There is nothing behind it to read, and mxGetScalar
            // answers 0.0 by itself.
            EXPECT_NE(mxGetData(a.get()), nullptr);
            EXPECT_EQ(mxGetScalar(a.get()), 0.0);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, while Clang is asked through
// __has_feature. That query sits in a nested #if because a preprocessor without __has_feature
// could not parse it on the same line as the defined test.
#define MX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MX_TEST_ASAN 1
#endif
#endif

#if defined(MX_TEST_ASAN)
TEST(MxCreateDeathTest, ReadingEmptyDataIsCaughtByTheSanitizer) {
    // The threadsafe style runs the binary again for the dying statement instead of continuing
    // from a bare fork, which is more robust when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MxPtr a(mxCreateDoubleMatrix(0, 0, mxREAL));
    // Volatile forces the read to happen. Without it the compiler could drop the unused value, and
    // the statement would not die.
    const auto* data = static_cast<const volatile double*>(mxGetData(a.get()));
    EXPECT_DEATH({ [[maybe_unused]] double x = data[0]; }, "heap-buffer-overflow");
}

// Arrays in a store share larger blocks, so an overrun stays inside one heap allocation and would
// not count as a heap overflow. The expected report is therefore use-after-poison, which means the
// bytes around stored arrays have to be marked as poisoned.
TEST(MxCreateDeathTest, ReadingPastAStoredArrayIsCaughtByTheSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sfhost::mx::ArrayStore store;
    MxPtr scalar = store.scalar(2.0);
    // This array is not read. It puts more into the store after the scalar, so that the overrun is
    // tried with another array kept as well.
    MxPtr next = store.keep(MxPtr(mxCreateDoubleScalar(3.0)));
    const auto* data = static_cast<const volatile double*>(mxGetData(scalar.get()));
    // Element 0 must be readable before element 1 is tried, which shows that the poison begins
    // after the value and does not cover it.
    EXPECT_EQ(data[0], 2.0);
    EXPECT_DEATH({ [[maybe_unused]] double x = data[1]; }, "use-after-poison");
    MxPtr empty = store.keep(MxPtr(mxCreateDoubleMatrix(0, 0, mxREAL)));
    const auto* nothing = static_cast<const volatile double*>(mxGetData(empty.get()));
    ASSERT_NE(nothing, nullptr);
    EXPECT_DEATH({ [[maybe_unused]] double x = nothing[0]; }, "use-after-poison");
}
#endif

// What a block sees of an array: class, shape, the data's bytes and the scalar view.
void expectSameArray(const mxArray* kept, const mxArray* original) {
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(mxGetClassID(kept), mxGetClassID(original));
    EXPECT_EQ(mxGetM(kept), mxGetM(original));
    EXPECT_EQ(mxGetN(kept), mxGetN(original));
    EXPECT_EQ(mxIsComplex(kept), mxIsComplex(original));
    // The comparison is exact, so a sample whose first element is NaN would fail even against its
    // own copy.
    EXPECT_EQ(mxGetScalar(kept), mxGetScalar(original));
    // Containers have no data pointer to compare, and a copy holds different element pointers
    // anyway. The shape and class checks above are enough for them here.
    if (mxIsCell(original) || mxIsStruct(original)) {
        return;
    }
    // Checked for empty arrays too, where the byte count is 0: memcmp needs valid pointers even
    // when it compares nothing.
    ASSERT_NE(mxGetData(kept), nullptr);
    const size_t bytes = mxGetNumberOfElements(original) * mxGetElementSize(original);
    EXPECT_EQ(std::memcmp(mxGetData(kept), mxGetData(original), bytes), 0);
}

// Arrays of every class and a few shapes, each with distinct data.
std::vector<MxPtr> storeSamples() {
    std::vector<MxPtr> all;
    for (const NumericClass& c : kNumericClasses) {
        // A scalar, a small matrix, an empty array and a longer row. The row's data ranges from
        // 127 bytes for int8 to 1016 bytes for double.
        for (const auto& [m, n] : {std::pair<mwSize, mwSize>{1, 1}, {2, 3}, {0, 4}, {1, 127}}) {
            MxPtr a(mxCreateNumericMatrix(m, n, c.id, mxREAL));
            auto* bytes = static_cast<unsigned char*>(mxGetData(a.get()));
            // The pattern starts at the element size and climbs by 7, wrapping at 256. For int16
            // it runs 2, 9, 16 and so on, and byte 37 would be 261, stored as 5. A shifted or
            // truncated copy therefore does not match.
            for (size_t i = 0; i < m * n * c.size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + c.size);
            all.push_back(std::move(a));
        }
    }
    all.emplace_back(mxCreateLogicalScalar(true));
    all.emplace_back(mxCreateString("PinSense"));
    all.emplace_back(mxCreateDoubleMatrix(1, 200, mxREAL));  // 1600 bytes: too large for the store
    MxPtr complex(mxCreateDoubleMatrix(1, 2, mxCOMPLEX));
    mxGetPi(complex.get())[1] = 4.0;
    all.push_back(std::move(complex));
    MxPtr cell(mxCreateCellMatrix(1, 1));
    // The cell takes ownership of the scalar, so the raw pointer needs no MxPtr of its own.
    mxSetCell(cell.get(), 0, mxCreateDoubleScalar(3.0));
    all.push_back(std::move(cell));
    const char* fields[] = {"k"};
    // The cell and then the struct must stay the last two samples, because the store test finds
    // the cell at size() - 2.
    all.emplace_back(mxCreateStructMatrix(1, 1, 1, fields));
    return all;
}

TEST(MxArrayStore, KeptArraysReadAsTheirOriginalsAndOutliveTheStore) {
    std::vector<MxPtr> originals = storeSamples();
    std::vector<MxPtr> kept;
    {
        // The inner scope destroys the store before anything is compared. The kept arrays must
        // hold on to the memory they live in without it.
        sfhost::mx::ArrayStore store;
        // Enough copies to fill several of the store's blocks.
        for (int round = 0; round < 40; ++round) {
            // Each round appends the samples in their original order, so kept[i] belongs to
            // originals[i % size]. With 46 samples, kept[100] is a copy of sample 8. The store
            // receives a duplicate so that the original stays available for comparison.
            for (const MxPtr& a : originals) kept.push_back(store.keep(MxPtr(mxDuplicateArray(a.get()))));
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameArray(kept[i].get(), originals[i % originals.size()].get());
    }
    // The cell from the first round. expectSameArray does not look inside containers, so its
    // content is checked here.
    const MxPtr& cell = kept[originals.size() - 2];
    ASSERT_TRUE(mxIsCell(cell.get()));
    EXPECT_EQ(mxGetScalar(mxGetCell(cell.get(), 0)), 3.0);
    // The arrays go in any order; the sanitizer build finds a block freed early or never.
    for (size_t i = 0; i < kept.size(); i += 2) kept[i].reset();
    // With every second array gone, the rest are read again. A block must stay alive as long as
    // one array in it does, whichever neighbours were freed first.
    for (size_t i = 1; i < kept.size(); i += 2) {
        SCOPED_TRACE(i);
        expectSameArray(kept[i].get(), originals[i % originals.size()].get());
    }
}

TEST(MxArrayStore, KeptArraysAreDistinctAndWritable) {
    sfhost::mx::ArrayStore store;
    MxPtr a = store.keep(MxPtr(mxCreateDoubleScalar(1.0)));
    MxPtr b = store.scalar(1.0);
    MxPtr one(mxCreateDoubleScalar(1.0));
    expectSameArray(b.get(), one.get());
    // Equal values must not be merged into one shared array. The write of 5.0 through a would
    // otherwise show up in b.
    ASSERT_NE(a.get(), b.get());
    mxGetPr(a.get())[0] = 5.0;
    EXPECT_EQ(mxGetScalar(a.get()), 5.0);
    EXPECT_EQ(mxGetScalar(b.get()), 1.0);
    // Null passes straight through, so the result of a failed creation can be handed to keep
    // without a test first.
    EXPECT_EQ(store.keep(nullptr), nullptr);
}

TEST(MxGetScalar, FirstRealElementOfEveryValueClass) {
    // The values expose a read through the wrong type: 255 would be -1 as int8, 4e9 does not fit
    // int32 and 1.8e19 does not fit int64. Each one converts to double exactly, for example -9e15
    // lies within 2^53, so EXPECT_EQ can demand equality.
    struct Case {
        mxClassID id;
        double stored;  // written into element 0 through the class's own type
    } cases[] = {
        {mxDOUBLE_CLASS, -2.5},   {mxSINGLE_CLASS, 0.25},  {mxINT8_CLASS, -128},
        {mxUINT8_CLASS, 255},     {mxINT16_CLASS, -300},   {mxUINT16_CLASS, 65535},
        {mxINT32_CLASS, -70000},  {mxUINT32_CLASS, 4e9},   {mxINT64_CLASS, -9e15},
        {mxUINT64_CLASS, 1.8e19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MxPtr a(mxCreateNumericMatrix(1, 2, c.id, mxREAL));
        void* d = mxGetData(a.get());
        // The value is written through the element type itself, so mxGetScalar has to choose the
        // matching type from the class id to get it back. Element 1 stays zero, which would reveal
        // a read of the wrong element.
        switch (c.id) {
            case mxDOUBLE_CLASS: static_cast<double*>(d)[0] = c.stored; break;
            case mxSINGLE_CLASS: static_cast<float*>(d)[0] = static_cast<float>(c.stored); break;
            case mxINT8_CLASS: static_cast<int8_t*>(d)[0] = static_cast<int8_t>(c.stored); break;
            case mxUINT8_CLASS: static_cast<uint8_t*>(d)[0] = static_cast<uint8_t>(c.stored); break;
            case mxINT16_CLASS: static_cast<int16_t*>(d)[0] = static_cast<int16_t>(c.stored); break;
            case mxUINT16_CLASS: static_cast<uint16_t*>(d)[0] = static_cast<uint16_t>(c.stored); break;
            case mxINT32_CLASS: static_cast<int32_t*>(d)[0] = static_cast<int32_t>(c.stored); break;
            case mxUINT32_CLASS: static_cast<uint32_t*>(d)[0] = static_cast<uint32_t>(c.stored); break;
            case mxINT64_CLASS: static_cast<int64_t*>(d)[0] = static_cast<int64_t>(c.stored); break;
            case mxUINT64_CLASS: static_cast<uint64_t*>(d)[0] = static_cast<uint64_t>(c.stored); break;
            default: break;
        }
        EXPECT_EQ(mxGetScalar(a.get()), c.stored);
    }

    MxPtr complex(mxCreateDoubleMatrix(1, 1, mxCOMPLEX));
    mxGetPr(complex.get())[0] = 3.0;
    mxGetPi(complex.get())[0] = 4.0;
    EXPECT_EQ(mxGetScalar(complex.get()), 3.0);

    MxPtr text(mxCreateString("Az"));
    // Text yields the code of its first character, and 'A' is 65.
    EXPECT_EQ(mxGetScalar(text.get()), 65.0);
    MxPtr yes(mxCreateLogicalScalar(true));
    EXPECT_EQ(mxGetScalar(yes.get()), 1.0);
    MxPtr no(mxCreateLogicalScalar(false));
    EXPECT_EQ(mxGetScalar(no.get()), 0.0);
}

TEST(MxGetScalar, ZeroForContainersAndNull) {
    MxPtr cell(mxCreateCellMatrix(1, 1));
    // The slot is filled with 7.0 so that the expected zero cannot come from an empty slot:
    // mxGetScalar must not look into the contained array.
    mxSetCell(cell.get(), 0, mxCreateDoubleScalar(7.0));
    EXPECT_EQ(mxGetScalar(cell.get()), 0.0);
    const char* fields[] = {"a"};
    MxPtr st(mxCreateStructMatrix(1, 1, 1, fields));
    mxSetField(st.get(), 0, "a", mxCreateDoubleScalar(7.0));
    EXPECT_EQ(mxGetScalar(st.get()), 0.0);
    EXPECT_EQ(mxGetScalar(nullptr), 0.0);
}

// Records what the misuse handler receives.
struct MisuseLog {
    std::vector<std::string> messages;
    // The context is the pointer given to setMisuseHandler, cast back to the log. The message is
    // copied into a std::string, so the log does not depend on how long the caller's text lives.
    static void record(void* context, const char* message) {
        static_cast<MisuseLog*>(context)->messages.emplace_back(message);
    }
};

// Connects the misuse handler to a fresh log for each test. TearDown removes it before the fixture
// and its log are destroyed, so a later test on this thread cannot write into a dead object.
class MxGetPrTest : public ::testing::Test {
protected:
    void SetUp() override { sfhost::mx::setMisuseHandler(&MisuseLog::record, &log); }
    void TearDown() override { sfhost::mx::setMisuseHandler(nullptr, nullptr); }
    MisuseLog log;
};

TEST_F(MxGetPrTest, DoubleArraysGiveTheirDataWithoutANote) {
    MxPtr real(mxCreateDoubleMatrix(2, 2, mxREAL));
    EXPECT_EQ(mxGetPr(real.get()), mxGetData(real.get()));
    EXPECT_EQ(mxGetPi(real.get()), nullptr);
    MxPtr empty(mxCreateDoubleMatrix(0, 0, mxREAL));
    // Empty and null differ: an empty double array has a pointer, a null array gives null. Neither
    // counts as misuse, so the log stays empty.
    EXPECT_NE(mxGetPr(empty.get()), nullptr);
    EXPECT_EQ(mxGetPr(nullptr), nullptr);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(MxGetPrTest, EveryOtherClassGivesNullAndANoteNamingTheClass) {
    for (const MxPtr& a : oneOfEachClass()) {
        const std::string name = mxGetClassName(a.get());
        if (name == "double") continue;
        SCOPED_TRACE(name);
        // Clearing the log for each class lets the check below demand exactly one note per call.
        // For int8 the text is "mxGetPr called on a int8 array".
        log.messages.clear();
        EXPECT_EQ(mxGetPr(a.get()), nullptr);
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0], "mxGetPr called on a " + name + " array");
    }
}

TEST_F(MxGetPrTest, HandlerIsPerThreadAndRemovable) {
    MxPtr bytes(mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL));
    // The fixture registered its handler on the main thread. The same misuse here still returns
    // null but leaves no note, and the join comes before the log is read so that the two threads
    // do not race.
    std::thread other([&] { EXPECT_EQ(mxGetPr(bytes.get()), nullptr); });
    other.join();
    EXPECT_TRUE(log.messages.empty());

    // A null handler turns the notes off even when a context is still supplied.
    sfhost::mx::setMisuseHandler(nullptr, &log);
    EXPECT_EQ(mxGetPr(bytes.get()), nullptr);
    EXPECT_TRUE(log.messages.empty());
}

TEST(MxGetData, ValueClassesHaveDataContainersDoNot) {
    for (const MxPtr& a : oneOfEachClass()) {
        SCOPED_TRACE(mxGetClassName(a.get()));
        const bool container = mxIsCell(a.get()) || mxIsStruct(a.get());
        // Comparing two booleans tests both directions at once: containers must give null, and
        // every other class must not. The logical and char lines below work the same way.
        EXPECT_EQ(mxGetData(a.get()) == nullptr, container);
        EXPECT_EQ(mxGetImagData(a.get()), nullptr);
        EXPECT_EQ(mxGetLogicals(a.get()) != nullptr, mxIsLogical(a.get()));
        EXPECT_EQ(mxGetChars(a.get()) != nullptr, mxIsChar(a.get()));
    }
    EXPECT_EQ(mxGetData(nullptr), nullptr);
}

TEST(MxCell, SetGetReplaceAndOutOfRange) {
    MxPtr cell(mxCreateCellMatrix(2, 1));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(mxGetCell(cell.get(), 0), nullptr);  // empty slot

    // Kept as a raw pointer because the cell becomes the owner. It must not be used once the slot
    // is given a different array.
    mxArray* first = mxCreateDoubleScalar(1.0);
    mxSetCell(cell.get(), 1, first);
    EXPECT_EQ(mxGetCell(cell.get(), 1), first);
    mxSetCell(cell.get(), 1, first);  // same occupant again: must stay alive
    EXPECT_EQ(mxGetScalar(mxGetCell(cell.get(), 1)), 1.0);
    mxSetCell(cell.get(), 1, mxCreateDoubleScalar(2.0));  // frees `first`
    EXPECT_EQ(mxGetScalar(mxGetCell(cell.get(), 1)), 2.0);

    EXPECT_EQ(mxGetCell(cell.get(), 2), nullptr);
    MxPtr stray(mxCreateDoubleScalar(3.0));
    // A rejected call must not take ownership. If this index, the null cell or the non-cell below
    // took the array, it would be freed twice, once there and once by stray.
    mxSetCell(cell.get(), 2, stray.get());  // ignored: still ours to free
    mxSetCell(nullptr, 0, stray.get());
    MxPtr notCell(mxCreateDoubleScalar(0.0));
    mxSetCell(notCell.get(), 0, stray.get());
    EXPECT_EQ(mxGetCell(notCell.get(), 0), nullptr);
    EXPECT_EQ(mxGetScalar(stray.get()), 3.0);
}

TEST(MxStruct, FieldsByNameAndNumberPerElement) {
    const char* fields[] = {"gain", "name"};
    MxPtr st(mxCreateStructMatrix(1, 2, 2, fields));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(mxGetNumberOfFields(st.get()), 2);
    EXPECT_STREQ(mxGetFieldNameByNumber(st.get(), 1), "name");
    EXPECT_EQ(mxGetFieldNameByNumber(st.get(), 2), nullptr);
    EXPECT_EQ(mxGetFieldNameByNumber(st.get(), -1), nullptr);
    EXPECT_EQ(mxGetFieldNumber(st.get(), "gain"), 0);
    EXPECT_EQ(mxGetFieldNumber(st.get(), "missing"), -1);

    mxSetField(st.get(), 0, "gain", mxCreateDoubleScalar(2.0));
    // The element index comes before the field number: this sets field 0, "gain", of element 1.
    // Swapping the two would write the "name" field of element 0, which is expected to stay empty.
    mxSetFieldByNumber(st.get(), 1, 0, mxCreateDoubleScalar(3.0));
    mxSetField(st.get(), 1, "name", mxCreateString("b"));
    mxSetField(st.get(), 1, "gain", mxCreateDoubleScalar(4.0));  // replaces 3.0
    EXPECT_EQ(mxGetScalar(mxGetField(st.get(), 0, "gain")), 2.0);
    EXPECT_EQ(mxGetScalar(mxGetFieldByNumber(st.get(), 1, 0)), 4.0);
    EXPECT_EQ(mxGetField(st.get(), 0, "name"), nullptr);
    EXPECT_TRUE(mxIsChar(mxGetFieldByNumber(st.get(), 1, 1)));

    EXPECT_EQ(mxGetField(st.get(), 2, "gain"), nullptr);
    EXPECT_EQ(mxGetField(st.get(), 0, "missing"), nullptr);
    EXPECT_EQ(mxGetFieldByNumber(st.get(), 0, 5), nullptr);
    MxPtr stray(mxCreateDoubleScalar(9.0));
    mxSetField(st.get(), 0, "missing", stray.get());  // ignored: still ours
    // Element 7 does not exist in a 1-by-2 struct, so this call is ignored as well and stray keeps
    // its array.
    mxSetFieldByNumber(st.get(), 7, 0, stray.get());
    EXPECT_EQ(mxGetScalar(mxGetField(st.get(), 0, "gain")), 2.0);

    MxPtr notStruct(mxCreateCellMatrix(1, 1));
    EXPECT_EQ(mxGetNumberOfFields(notStruct.get()), 0);
    EXPECT_EQ(mxGetFieldNumber(notStruct.get(), "gain"), -1);
}

TEST(MxStruct, InvalidFieldListsGiveNull) {
    const char* duplicate[] = {"a", "a"};
    const char* withNull[] = {"a", nullptr};
    const char* withEmpty[] = {""};
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, duplicate), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, withNull), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 1, withEmpty), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, -1, duplicate), nullptr);
    EXPECT_EQ(mxCreateStructMatrix(1, 1, 1, nullptr), nullptr);
    // A null name list is accepted when the field count is 0, because there is no name to read.
    // With a count of 1 the same null is refused above.
    MxPtr none(mxCreateStructMatrix(1, 1, 0, nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(mxGetNumberOfFields(none.get()), 0);
}

TEST(MxDuplicate, DeepCopyOutlivesTheOriginal) {
    const char* fields[] = {"z"};
    // Raw pointers are used because ownership moves inwards: z goes to the struct and the struct
    // to the cell, so one mxDestroyArray call on the cell frees the whole tree.
    mxArray* original = mxCreateCellMatrix(1, 2);
    mxArray* st = mxCreateStructMatrix(1, 1, 1, fields);
    mxArray* z = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
    mxGetPr(z)[0] = 1.5;
    mxGetPi(z)[0] = -2.5;
    mxSetField(st, 0, "z", z);
    mxSetCell(original, 0, st);
    // slot 1 stays empty

    MxPtr copy(mxDuplicateArray(original));
    // First the nested value is changed and then the original tree is freed. A copy that shared
    // anything below its top level would read 99.0 or freed memory instead of 1.5.
    mxGetPr(z)[0] = 99.0;
    mxDestroyArray(original);

    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(mxGetCell(copy.get(), 1), nullptr);
    const mxArray* cst = mxGetCell(copy.get(), 0);
    ASSERT_TRUE(mxIsStruct(cst));
    EXPECT_STREQ(mxGetFieldNameByNumber(cst, 0), "z");
    const mxArray* cz = mxGetField(cst, 0, "z");
    ASSERT_TRUE(mxIsComplex(cz));
    EXPECT_EQ(mxGetPr(cz)[0], 1.5);
    EXPECT_EQ(mxGetPi(cz)[0], -2.5);

    MxPtr empty(mxCreateString(""));
    MxPtr emptyCopy(mxDuplicateArray(empty.get()));
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_TRUE(mxIsChar(emptyCopy.get()));
    EXPECT_TRUE(mxIsEmpty(emptyCopy.get()));
    EXPECT_EQ(mxDuplicateArray(nullptr), nullptr);
    mxDestroyArray(nullptr);
}

TEST(MxString, CreateReadBackAndTruncate) {
    MxPtr s(mxCreateString("abc"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mxGetM(s.get()), 1u);
    EXPECT_EQ(mxGetN(s.get()), 3u);
    EXPECT_EQ(mxGetChars(s.get())[2], u'c');

    char buf[8];
    EXPECT_EQ(mxGetString(s.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(mxGetString(s.get(), buf, 4), 0);  // exactly fits with its terminator
    // The size counts the terminator, so 3 leaves room for "ab" and the zero. The call reports
    // failure with 1 but still leaves a terminated string.
    EXPECT_EQ(mxGetString(s.get(), buf, 3), 1);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(mxGetString(s.get(), buf, 0), 1);

    MxPtr number(mxCreateDoubleScalar(1.0));
    EXPECT_EQ(mxGetString(number.get(), buf, sizeof buf), 1);
    EXPECT_EQ(mxArrayToString(number.get()), nullptr);

    char* copy = mxArrayToString(s.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    // The returned text belongs to the caller and goes back through mxFree.
    mxFree(copy);

    MxPtr empty(mxCreateString(""));
    // An empty string becomes a 0-by-0 array, not 1-by-0. Reading it back needs a buffer of just
    // one byte for the terminator.
    EXPECT_EQ(mxGetM(empty.get()), 0u);
    EXPECT_EQ(mxGetN(empty.get()), 0u);
    EXPECT_EQ(mxGetString(empty.get(), buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(mxCreateString(nullptr), nullptr);
}

TEST(MxString, HighBytesRoundTripAndWideCodesBecomeQuestionMarks) {
    const char text[] = "\xC3\xA9\x7F";
    MxPtr s(mxCreateString(text));
    // Bytes must be widened as unsigned. Where char is signed, a plain conversion would turn 0xC3
    // into 0xFFC3. The two UTF-8 bytes also stay two separate codes and are not decoded into one
    // character.
    EXPECT_EQ(static_cast<int>(mxGetChars(s.get())[0]), 0xC3);
    char buf[8];
    ASSERT_EQ(mxGetString(s.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, text);

    const mwSize dims[2] = {1, 2};
    MxPtr wide(mxCreateCharArray(2, dims));
    // This code is above 0xFF and cannot fit in one byte, so it comes back as a single question
    // mark while its neighbour is kept.
    mxGetChars(wide.get())[0] = u'\u20AC';
    mxGetChars(wide.get())[1] = u'x';
    char* out = mxArrayToString(wide.get());
    EXPECT_STREQ(out, "?x");
    mxFree(out);
}

TEST(MxCharArray, DimensionsBeyondTwoMustBeOne) {
    const mwSize dims3[3] = {2, 3, 1};
    MxPtr a(mxCreateCharArray(3, dims3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetM(a.get()), 2u);
    EXPECT_EQ(mxGetN(a.get()), 3u);
    // A third dimension of 2 would need two pages, so creation is refused, while the trailing 1
    // above is simply dropped from the 2-by-3 shape.
    const mwSize dims3d[3] = {2, 3, 2};
    EXPECT_EQ(mxCreateCharArray(3, dims3d), nullptr);
    EXPECT_EQ(mxCreateCharArray(2, nullptr), nullptr);
}

TEST(MxPredicates, LogicalScalarsAndClassTests) {
    MxPtr yes(mxCreateLogicalScalar(true));
    MxPtr row(mxCreateLogicalMatrix(1, 2));
    MxPtr one(mxCreateDoubleScalar(1.0));
    EXPECT_TRUE(mxIsLogicalScalar(yes.get()));
    EXPECT_TRUE(mxIsLogicalScalarTrue(yes.get()));
    EXPECT_FALSE(mxIsLogicalScalar(row.get()));
    // The value 1.0 is not enough: the array must also be of the logical class.
    EXPECT_FALSE(mxIsLogicalScalarTrue(one.get()));
    EXPECT_TRUE(mxIsScalar(one.get()));
    EXPECT_TRUE(mxIsDouble(one.get()));
    EXPECT_FALSE(mxIsSingle(one.get()));
    EXPECT_FALSE(mxIsClass(one.get(), "single"));
    EXPECT_FALSE(mxIsClass(one.get(), nullptr));
    EXPECT_STREQ(mxGetClassName(nullptr), "unknown");
}

TEST(MxSpecialValues, NanInfEps) {
    EXPECT_TRUE(mxIsNaN(mxGetNaN()));
    EXPECT_TRUE(mxIsInf(mxGetInf()));
    EXPECT_TRUE(mxIsInf(-mxGetInf()));
    EXPECT_FALSE(mxIsFinite(mxGetInf()));
    EXPECT_FALSE(mxIsFinite(mxGetNaN()));
    EXPECT_TRUE(mxIsFinite(0.0));
    // Eps is the gap between 1.0 and the next larger double, so the sum must land exactly on that
    // neighbour.
    EXPECT_EQ(1.0 + mxGetEps(), std::nextafter(1.0, 2.0));
}

// Null arguments get a neutral answer: null, zero, false, -1 for a field number, or 1 as the
// failure code of mxGetString.
TEST(MxNullArguments, NeverCrash) {
    EXPECT_EQ(mxGetPi(nullptr), nullptr);
    EXPECT_EQ(mxGetImagData(nullptr), nullptr);
    EXPECT_EQ(mxGetLogicals(nullptr), nullptr);
    EXPECT_EQ(mxGetChars(nullptr), nullptr);
    EXPECT_EQ(mxGetNumberOfElements(nullptr), 0u);
    EXPECT_EQ(mxGetM(nullptr), 0u);
    EXPECT_EQ(mxGetN(nullptr), 0u);
    EXPECT_EQ(mxGetDimensions(nullptr), nullptr);
    EXPECT_EQ(mxGetElementSize(nullptr), 0u);
    EXPECT_EQ(mxGetClassID(nullptr), mxUNKNOWN_CLASS);
    char buf[4] = "xy";
    EXPECT_EQ(mxGetString(nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(mxArrayToString(nullptr), nullptr);
    EXPECT_FALSE(mxIsNumeric(nullptr));
    // A null array is not an empty one, although its element count above reads as 0. Code that
    // tests only mxIsEmpty does not catch null.
    EXPECT_FALSE(mxIsEmpty(nullptr));
    EXPECT_FALSE(mxIsComplex(nullptr));
    EXPECT_FALSE(mxIsLogicalScalarTrue(nullptr));
    EXPECT_EQ(mxGetCell(nullptr, 0), nullptr);
    EXPECT_EQ(mxGetNumberOfFields(nullptr), 0);
    EXPECT_EQ(mxGetFieldNameByNumber(nullptr, 0), nullptr);
    EXPECT_EQ(mxGetFieldNumber(nullptr, "a"), -1);
    EXPECT_EQ(mxGetField(nullptr, 0, "a"), nullptr);
    mxSetField(nullptr, 0, "a", nullptr);
    mxSetFieldByNumber(nullptr, 0, 0, nullptr);
}

TEST(MxMemory, AllocateAndFree) {
    auto* zeros = static_cast<unsigned char*>(mxCalloc(16, 4));
    ASSERT_NE(zeros, nullptr);
    // 16 items of 4 bytes give 64 bytes, all of which must be zero.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeros[i], 0);
    mxFree(zeros);
    void* block = mxMalloc(10);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 10);
    mxFree(block);
    mxFree(nullptr);
}

TEST(MexConsole, PrintfToStdoutWarningsToStderr) {
    testing::internal::CaptureStdout();
    const int n = mexPrintf("x=%d %s\n", 42, "ok");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=42 ok\n");
    // The return value is the number of characters written, as with printf: "x=42 ok" is 7 and the
    // newline makes 8.
    EXPECT_EQ(n, 8);
    testing::internal::CaptureStderr();
    mexWarnMsgTxt("careful");
    // Only the presence of the text is checked, so the warning may carry a prefix or a line end
    // around it.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("careful"), std::string::npos);
}

}  // namespace
