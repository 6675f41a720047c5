// The frame's export rules, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mx_array.hpp"
#include "sfblock.hpp"

namespace {

using sfhost::mx::MxPtr;

struct Int32Case {
    double in;
    int32_T out;
};

const Int32Case kInt32Cases[] = {
    {3.9, 3},
    {-3.9, -3},
    {-0.5, 0},
    {-0.0, 0},
    {2147483647.9, 2147483647},
    {2147483648.0, std::numeric_limits<int32_T>::min()},
    {-2147483648.5, std::numeric_limits<int32_T>::min()},
    {-2147483647.5, -2147483647},
    {-2147483649.0, std::numeric_limits<int32_T>::min()},
    {1e10, std::numeric_limits<int32_T>::min()},
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<int32_T>::min()},
    {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_T>::min()},
    {-std::numeric_limits<double>::infinity(), std::numeric_limits<int32_T>::min()},
    {std::numeric_limits<double>::denorm_min(), 0},
};

TEST(IntegerRule, TruncatesTowardZeroAndMapsTheRestToInt32Min) {
    for (const auto& c : kInt32Cases) {
        EXPECT_EQ(sfb::toInt32(c.in), c.out) << "input " << c.in;
    }
}

static_assert(sfb::toInt32(13.7) == 13, "the rule is usable at compile time");

struct ByteCase {
    double in;
    uint8_T out;
};

// The input is truncated to int32 first and only then cut to eight bits. 300.7 becomes 300, and
// 300 - 256 leaves 44; -1 has every bit set, so its low byte is 255.
const ByteCase kByteCases[] = {
    {1.9, 1}, {256, 0}, {257, 1}, {300.7, 44}, {-1, 255}, {0, 0}, {255.9, 255},
    {std::numeric_limits<double>::quiet_NaN(), 0},  // INT32_MIN has low byte 0
};

TEST(LowByteRule, TakesTheLowEightBitsOfTheIntegerRule) {
    for (const auto& c : kByteCases) {
        EXPECT_EQ(sfb::toLowByte(c.in), c.out) << "input " << c.in;
    }
}

// Copies the elements into a vector, so the result doesn't depend on how long the list lives. The
// braces choose the iterator-pair constructor, since pointers can't convert to double.
std::vector<double> listOf(const mxArray* array) {
    const sfb::DoubleList list(array);
    return {list.data(), list.data() + list.count()};
}

TEST(DoubleList, GivesStorageOrderOfADoubleMatrix) {
    MxPtr m(mxCreateDoubleMatrix(2, 3, mxREAL));
    double* d = mxGetPr(m.get());
    // [1 2 3; 4 5 6] stored column by column
    const double stored[] = {1, 4, 2, 5, 3, 6};
    // Row r, column c of this matrix sits at index r + 2c, counting from 0: the 2 in row 0, column
    // 1 is at index 2, and the 6 at 1 + 2 * 2 = 5.
    std::copy(std::begin(stored), std::end(stored), d);
    EXPECT_EQ(listOf(m.get()), (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(DoubleList, EmptyListHasCountZeroAndAValidAddress) {
    MxPtr empty(mxCreateDoubleMatrix(0, 0, mxREAL));
    const sfb::DoubleList list(empty.get());
    EXPECT_EQ(list.count(), 0);
    EXPECT_NE(list.data(), nullptr);
}

TEST(DoubleList, ConvertsOtherNumericClassesAndLogicals) {
    MxPtr ints(mxCreateNumericMatrix(1, 3, mxINT8_CLASS, mxREAL));
    auto* i8 = static_cast<mxInt8*>(mxGetData(ints.get()));
    i8[0] = -3;
    i8[1] = 0;
    i8[2] = 127;
    EXPECT_EQ(listOf(ints.get()), (std::vector<double>{-3, 0, 127}));

    // The largest uint64, 2^64 - 1, needs 64 significant bits and a double holds 53, so the
    // expected result is the nearest double, 2^64.
    MxPtr big(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
    *static_cast<mxUint64*>(mxGetData(big.get())) = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(listOf(big.get()), (std::vector<double>{18446744073709551616.0}));

    MxPtr flags(mxCreateLogicalMatrix(2, 1));
    mxGetLogicals(flags.get())[1] = true;
    EXPECT_EQ(listOf(flags.get()), (std::vector<double>{0, 1}));
}

// All three arrays have elements of their own (three characters, two cells, one struct), so the
// zero count comes from their class and not from being empty.
TEST(DoubleList, TextCellsAndStructsGiveNoElements) {
    MxPtr text(mxCreateString("abc"));
    MxPtr cell(mxCreateCellMatrix(1, 2));
    MxPtr record(mxCreateStructMatrix(1, 1, 0, nullptr));
    for (const mxArray* a : {text.get(), cell.get(), record.get()}) {
        const sfb::DoubleList list(a);
        EXPECT_EQ(list.count(), 0) << mxGetClassName(a);
        EXPECT_NE(list.data(), nullptr);
    }
}

TEST(DoubleList, ComplexDoublesGiveTheirRealParts) {
    MxPtr z(mxCreateDoubleMatrix(1, 2, mxCOMPLEX));
    mxGetPr(z.get())[0] = 1.5;
    mxGetPr(z.get())[1] = -2;
    // The 9 appears nowhere in the expected list, so an imaginary part mixed into the result fails
    // the comparison.
    mxGetPi(z.get())[0] = 9;
    EXPECT_EQ(listOf(z.get()), (std::vector<double>{1.5, -2}));
}

// Elements count from 0, so index 1 is already past the end of a scalar. That, an empty array and
// a null array must all give a result that tests false.
TEST(ElementAsDouble, ReadsOnlyWhatTheArrayHolds) {
    MxPtr empty(mxCreateDoubleMatrix(0, 0, mxREAL));
    EXPECT_FALSE(sfb::elementAsDouble(empty.get(), 0));
    MxPtr one(mxCreateDoubleScalar(2.5));
    EXPECT_EQ(sfb::elementAsDouble(one.get(), 0), 2.5);
    EXPECT_FALSE(sfb::elementAsDouble(one.get(), 1));
    EXPECT_FALSE(sfb::elementAsDouble(nullptr, 0));
    MxPtr single(mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL));
    *static_cast<mxSingle*>(mxGetData(single.get())) = 0.25f;
    EXPECT_EQ(sfb::elementAsDouble(single.get(), 0), 0.25);
}

constexpr std::array<sfb::Entry, 2> kFront = {{{"A"}, {"B", sfb::Double}}};
constexpr std::array<sfb::Entry, 1> kBack = {{{"C", sfb::RealVector}}};

TEST(ExportList, GroupsConcatenateInOrderAndNamesJoin) {
    constexpr auto all = sfb::concat(kFront, kBack);
    static_assert(all.size() == 3);
    EXPECT_STREQ(all[0].name, "A");
    EXPECT_EQ(all[1].kind, sfb::Kind::Double);
    EXPECT_STREQ(all[2].name, "C");
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_STREQ((sfb::joined<"DualBridge", "_Tim_Index">), "DualBridge_Tim_Index");
    static_assert(!sfb::namesAreDistinct(std::array<sfb::Entry, 2>{{{"X"}, {"X"}}}));
    // Joined names pass the descriptor checks in every build, the sanitized one included.
    constexpr std::array<sfb::Entry, 2> joinedNames = {{{sfb::joined<"A", "_B">}, {sfb::joined<"A", "_C">}}};
    static_assert(sfb::namesAreNonEmpty(joinedNames) && sfb::namesAreDistinct(joinedNames));
    static_assert(!sfb::namesAreNonEmpty(std::array<sfb::Entry, 1>{{{""}}}));
}

// The dialog checks that keep parameter names and record entries together, at compile time.
TEST(Dialog, NamesTheRecordAndKeepsTheSamplePeriodLast) {
    constexpr auto all = sfb::concat(kFront, kBack);
    constexpr auto dialog = sfb::dialog(all, sfb::sampleTime);
    static_assert(dialog.size() == 4 && dialog[3].feeds == sfb::Feeds::SamplePeriod);
    static_assert(sfb::dialogNamesTheRecord(dialog, all));
    EXPECT_STREQ(dialog[2].name, "C");

    // A parameter named otherwise than its entry, one entry left without a parameter, one
    // parameter feeding an entry the record does not have.
    constexpr std::array<sfb::Param, 2> renamed = {{{"A", sfb::Feeds::Entry}, {"X", sfb::Feeds::Entry}}};
    // The counts agree here, two and two, so only the names differ: X stands where the record has
    // B.
    static_assert(!sfb::dialogNamesTheRecord(renamed, kFront));
    constexpr std::array<sfb::Param, 2> short_of_one = {{{"A", sfb::Feeds::Entry}, sfb::sampleTime}};
    // Again two against two, but the second parameter is the sample period, so B is left without
    // one.
    static_assert(!sfb::dialogNamesTheRecord(short_of_one, kFront));
    static_assert(!sfb::dialogNamesTheRecord(sfb::dialog(kFront, sfb::unread), kBack));

    static_assert(sfb::readParamsAreNamed(sfb::dialog(kFront, sfb::unread)));
    constexpr std::array<sfb::Param, 2> twice = {{sfb::sampleTime, sfb::sampleTime}};
    // Repeating the sample period repeats its name, and it also leaves one in first place, which
    // the next check rejects.
    static_assert(!sfb::readParamsAreNamed(twice));
    static_assert(!sfb::feedsOnlyLast(twice, sfb::Feeds::SamplePeriod));
    constexpr std::array<sfb::Param, 1> untyped = {{{"P", sfb::Feeds::RunTimeParam}}};
    // P is given no data type here, unlike the one below, which carries SS_INT32.
    static_assert(!sfb::runTimeParamsAreTyped(untyped));
    static_assert(sfb::runTimeParamsAreTyped(std::array<sfb::Param, 1>{{sfb::runTimeParam("P", SS_INT32)}}));
}

}  // namespace
