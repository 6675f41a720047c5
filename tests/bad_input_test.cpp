// Bad input of every kind at every dialog parameter position of every block, through the loaded
// modules and the whole life cycle. The other positions hold ordinary valid values. Each run must
// end without a crash or a sanitizer report, with a record that follows the export rules, and with
// a host diagnostic exactly where the host rejects a declaration (an invalid sample time, a width
// below -1, a width above the host's limit).
//
// The expectations come from a few facts per block (which positions are list-valued, which one
// sizes output 0, how the sample time is chosen) and from the host's scalar read: the first real
// element as a double for numeric, logical and char arrays, 0.0 for empty arrays, cells and structs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "record_writer.hpp"
#include "test_support.hpp"

namespace {

using sfhost::Stage;
using sfhost::mx::MxPtr;

// ---- What a block is, in the few facts the expectations need -------------------------------

enum class Period { Inherited, LastParam, IfPositive };
// Selects which check runCase() makes on output 0 after the last step. Nothing skips it, so out[0]
// is not indexed for such blocks, which matters for one that declares no output, such as DAC.
enum class Writes { FirstElement, WholeWidth, CopyFirstParam, Nothing };

// Positions count from zero, so the default -1 in the position fields matches no parameter and
// switches that rule off. Fields keep their order here because the designated initializers of
// kBlocks must follow the declaration order.
struct BlockFacts {
    const char* name;
    int params;
    // LastParam passes the scalar read of position params - 1 through as the period, valid or not.
    // IfPositive falls back to -1 instead, so it cannot lead to a sample time diagnostic.
    Period period = Period::LastParam;
    Writes writes = Writes::Nothing;
    bool record = true;              // writes an SFcnParamSettings record of params - 1 entries
    std::vector<int> lists = {};     // positions exported as real vectors
    int width_param = -1;            // position that sizes output 0 (integer rule)
    // Applied after the integer rule, so a read of 3 declares 1, 1 declares 0 and -7 declares -3.
    bool halved = false;             // ... halved, the quotient truncated toward zero
    int double_entry = -1;           // position exported as SS_DOUBLE
    int byte_entry = -1;             // position exported as SS_UINT8
    // This value follows hostInt32(), not integerRule(); the two differ on NaN and on values too
    // large for int32.
    bool runtime_pin = false;        // position 0 becomes run-time parameter 0 (SS_INT32)
};

// A field left out takes its default, so a bare row such as DutyWave means: period from the last
// position, no check on the outputs, and a record of params - 1 SS_INT32 entries. A new block
// needs a row here and nothing else in this suite unless it follows a rule that BlockFacts cannot
// state.
const BlockFacts kBlocks[] = {
    {.name = "VoltTap", .params = 4, .period = Period::Inherited, .writes = Writes::FirstElement},
    {.name = "VoltScan", .params = 4, .period = Period::Inherited, .writes = Writes::FirstElement},
    {.name = "VoltProbe", .params = 2, .period = Period::IfPositive, .writes = Writes::CopyFirstParam,
     .record = false, .runtime_pin = true},
    {.name = "DAC", .params = 1, .period = Period::Inherited, .record = false},
    {.name = "PinSense", .params = 5, .period = Period::Inherited, .writes = Writes::FirstElement},
    {.name = "Timer", .params = 4, .period = Period::Inherited, .writes = Writes::FirstElement,
     .double_entry = 1, .byte_entry = 2},
    {.name = "DutyWave", .params = 4},
    {.name = "EdgeTally", .params = 5, .writes = Writes::FirstElement},
    {.name = "SerialRx", .params = 7, .writes = Writes::FirstElement},
    {.name = "SerialTx", .params = 5},
    {.name = "ClockedRx", .params = 4, .writes = Writes::WholeWidth},
    {.name = "ClockedTx", .params = 4, .lists = {2}},
    {.name = "TwoWireFetch", .params = 9, .writes = Writes::WholeWidth, .width_param = 7, .halved = true},
    {.name = "TwoWireSend", .params = 10, .lists = {8}},
    {.name = "TwoWireStream", .params = 10, .lists = {8}},
    {.name = "DualBridge", .params = 21},
    {.name = "PowerBridge", .params = 9},
    {.name = "WheelDrive", .params = 3},
    {.name = "Ultrasonic", .params = 8, .writes = Writes::WholeWidth, .lists = {4, 5}, .width_param = 1},
    {.name = "MotionSix", .params = 6, .writes = Writes::FirstElement},
    {.name = "CompassBoard", .params = 1, .writes = Writes::FirstElement, .record = false},
    {.name = "ColorPanel", .params = 1, .record = false},
};

void PrintTo(const BlockFacts& b, std::ostream* os) { *os << b.name; }

// ---- The value kinds -----------------------------------------------------------------------

template <class T>
MxPtr numeric(mxClassID id, size_t m, size_t n, std::initializer_list<T> values) {
    // T must be the storage type of the class id, since the data pointer is cast without a check,
    // and the list must hold no more than m * n values.
    MxPtr array(mxCreateNumericMatrix(m, n, id, mxREAL));
    T* data = static_cast<T*>(mxGetData(array.get()));
    size_t i = 0;
    for (T v : values) {
        // Values go in storage order, which is column-major for a matrix.
        data[i++] = v;
    }
    return array;
}

MxPtr scalar(double v) { return MxPtr(mxCreateDoubleScalar(v)); }

// One bad value together with the separate ways a block may read it. They can disagree: the text
// "A7" reads as the scalar 65, yet exports zero list elements and has no first element to copy to
// an output.
struct ValueKind {
    const char* name;
    // Builds a new array on each call, because runCase() hands its parameters over to the instance
    // and cannot use them again.
    std::function<MxPtr()> make;
    double scalar_read;                  // what mxGetScalar gives
    std::vector<double> elements;        // what a real vector entry holds; empty: count 0
    // False for a logical array although it has a first element. That difference makes a logical
    // true fall back to the inherited period in an IfPositive block.
    bool numeric;                        // mxIsNumeric
    std::optional<double> first_element; // element 0 of a numeric or logical array, as a double
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// At a list position the record has to carry the full million elements; at a scalar position just
// the first one counts.
constexpr size_t kLongLength = 1000000;

// Counts 1, 2, 3 up to 1000000. Neighbours differ, so a shifted or repeated element shows up, and
// the first value agrees with the scalar read of 1.0 in the Long row.
std::vector<double> longElements() {
    std::vector<double> v(kLongLength);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<double>(i) + 1.0;
    }
    return v;
}

// Runs from -5.5 to 5.5 in steps of 1. In the 3x4 array the first column is therefore -5.5, -4.5,
// -3.5, and an export in row order would be caught at index 1.
std::vector<double> matrixElements() {  // column-major storage order
    std::vector<double> v(12);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<double>(i) - 5.5;
    }
    return v;
}

// Built once on the first call and shared by the tests, so the million expected elements are not
// computed again for each block.
const std::vector<ValueKind>& kinds() {
    static const std::vector<ValueKind> all = [] {
        // A double has 53 bits of precision, so this maximum rounds up to 2^63, and the unsigned
        // one below to 2^64. The expectations hold the rounded values because the scalar read is a
        // double.
        const double max_i64 = static_cast<double>(std::numeric_limits<int64_t>::max());
        const double max_u64 = static_cast<double>(std::numeric_limits<uint64_t>::max());
        // Widening 3.7f gives about 3.70000005, not 3.7. Comparing with the literal 3.7 would fail
        // under the bitwise sameDouble().
        const double single = static_cast<double>(3.7f);
        // Each row lists name, maker, scalar read, list elements, numeric flag and first element,
        // in the order of ValueKind. The kinds without list elements are the texts, the empty
        // double, the cell and the struct.
        std::vector<ValueKind> k = {
            {"DoubleScalar", [] { return scalar(2.5); }, 2.5, {2.5}, true, 2.5},
            {"NaN", [] { return scalar(kNaN); }, kNaN, {kNaN}, true, kNaN},
            {"Inf", [] { return scalar(kInf); }, kInf, {kInf}, true, kInf},
            {"MinusInf", [] { return scalar(-kInf); }, -kInf, {-kInf}, true, -kInf},
            {"Huge", [] { return scalar(1e300); }, 1e300, {1e300}, true, 1e300},
            {"MinusZero", [] { return scalar(-0.0); }, -0.0, {-0.0}, true, -0.0},
            {"Single", [] { return numeric<float>(mxSINGLE_CLASS, 1, 1, {3.7f}); }, single, {single}, true, single},
            {"Int8", [] { return numeric<int8_t>(mxINT8_CLASS, 1, 1, {-7}); }, -7, {-7}, true, -7},
            {"Uint8", [] { return numeric<uint8_t>(mxUINT8_CLASS, 1, 1, {200}); }, 200, {200}, true, 200},
            {"Int32Max", [] { return numeric<int32_t>(mxINT32_CLASS, 1, 1, {std::numeric_limits<int32_t>::max()}); },
             2147483647.0, {2147483647.0}, true, 2147483647.0},
            {"Int64Max", [] { return numeric<int64_t>(mxINT64_CLASS, 1, 1, {std::numeric_limits<int64_t>::max()}); },
             max_i64, {max_i64}, true, max_i64},
            {"Uint64Max",
             [] { return numeric<uint64_t>(mxUINT64_CLASS, 1, 1, {std::numeric_limits<uint64_t>::max()}); },
             max_u64, {max_u64}, true, max_u64},
            {"Logical", [] { return MxPtr(mxCreateLogicalScalar(true)); }, 1.0, {1.0}, false, 1.0},
            {"Char", [] { return MxPtr(mxCreateString("A7")); }, 65.0, {}, false, std::nullopt},
            {"Complex",
             [] {
                 // Only the real part 3.0 appears in the expectations; the imaginary 4.0 is there
                 // to show up if a block reads the wrong part.
                 MxPtr z(mxCreateDoubleMatrix(1, 1, mxCOMPLEX));
                 *mxGetPr(z.get()) = 3.0;
                 *mxGetPi(z.get()) = 4.0;
                 return z;
             },
             3.0, {3.0}, true, 3.0},
            {"EmptyDouble", [] { return MxPtr(mxCreateDoubleMatrix(0, 0, mxREAL)); }, 0.0, {}, true, std::nullopt},
            {"EmptyChar", [] { return MxPtr(mxCreateString("")); }, 0.0, {}, false, std::nullopt},
            {"Cell",
             [] {
                 MxPtr c(mxCreateCellMatrix(1, 2));
                 // The cell array takes over the arrays placed in it and frees them with itself,
                 // so they stay raw pointers. Holding them in an MxPtr as well would free them
                 // twice.
                 mxSetCell(c.get(), 0, mxCreateDoubleScalar(1.0));
                 mxSetCell(c.get(), 1, mxCreateString("a"));
                 return c;
             },
             0.0, {}, false, std::nullopt},
            {"Struct",
             [] {
                 const char* fields[] = {"a"};
                 MxPtr s(mxCreateStructMatrix(1, 1, 1, fields));
                 // As with the cell above, the struct owns the field value from here on.
                 mxSetField(s.get(), 0, "a", mxCreateDoubleScalar(1.0));
                 return s;
             },
             0.0, {}, false, std::nullopt},
            {"Long",
             [] {
                 MxPtr v(mxCreateDoubleMatrix(1, kLongLength, mxREAL));
                 const auto values = longElements();
                 // The copy relies on the array and the vector both having kLongLength elements.
                 std::memcpy(mxGetPr(v.get()), values.data(), values.size() * sizeof(double));
                 return v;
             },
             1.0, longElements(), true, 1.0},
            {"Matrix3x4",
             [] {
                 MxPtr v(mxCreateDoubleMatrix(3, 4, mxREAL));
                 const auto values = matrixElements();
                 std::memcpy(mxGetPr(v.get()), values.data(), values.size() * sizeof(double));
                 return v;
             },
             -5.5, matrixElements(), true, -5.5},
        };
        return k;
    }();
    return all;
}

// ---- The rules, stated independently of the frame -------------------------------------------

int64_t integerRule(double v) {
    // NaN has to be tested by itself because it compares false with both limits and would reach
    // the cast. The limits apply after truncation, so 2147483647.9 still gives 2147483647 and
    // -2147483648.5 gives -2147483648.
    if (std::isnan(v) || std::trunc(v) < -2147483648.0 || std::trunc(v) > 2147483647.0) {
        // The smallest int32 stands for anything out of range, in both directions: 1e300 and Inf
        // give -2147483648 too.
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int64_t>(std::trunc(v));
}

int64_t hostInt32(double v) {  // the host's run-time parameter conversion: saturating, NaN gives 0
    // std::clamp would hand NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(v)) {
        return 0;
    }
    // Where integerRule() gives -2147483648 for Inf, this gives 2147483647. Both limits are exact
    // doubles, so the cast stays in range.
    return static_cast<int64_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

bool validSampleTime(double period) {
    // NaN fails each comparison and is rejected, as are -Inf and negative values other than -1.
    // Minus zero equals 0.0 and passes, and so does the huge but finite 1e300.
    return period == -1.0 || period == 0.0 || period == kInf || (std::isfinite(period) && period > 0.0);
}

// Comparing bits tells -0.0 from 0.0, which == would not. NaNs need the second clause, since they
// are unequal to themselves and may differ in their bits.
bool sameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (a != a && b != b); }

// An ordinary valid value for a position: a list for list positions, a valid period for the sample
// time, 2 elsewhere (a width of 2, or 1 when halved).
MxPtr ordinary(const BlockFacts& b, int position) {
    if (std::find(b.lists.begin(), b.lists.end(), position) != b.lists.end()) {
        // checkListEntry() gets 1, 2, 3 as the expected list for these positions, so a change here
        // needs the same change in runCase().
        MxPtr v(mxCreateDoubleMatrix(1, 3, mxREAL));
        double* d = mxGetPr(v.get());
        d[0] = 1;
        d[1] = 2;
        d[2] = 3;
        return v;
    }
    // The 0.5 is the default of Expected::period. Blocks with an inherited period ignore their
    // last position, which then gets the plain 2.
    if (position == b.params - 1 && b.period != Period::Inherited) {
        return scalar(0.5);
    }
    return scalar(2.0);
}

// The defaults describe a run without a diagnostic that reaches the end. An unset width means that
// the settled width is not checked.
struct Expected {
    std::optional<std::string> diagnostic;  // a part of the first host diagnostic
    Stage stage = Stage::Done;
    std::optional<int64_t> width;            // settled width of output 0
    double period = 0.5;
};

// Follows the order of the life cycle: a rejected width ends the run in the size set-up, before a
// sample time exists, so the width rules come first and return at once.
Expected expect(const BlockFacts& b, int position, const ValueKind& kind) {
    Expected e;
    e.period = b.period == Period::Inherited ? -1.0 : 0.5;
    if (b.width_param >= 0) {
        // The 2 is the value ordinary() gives the width position when the bad value sits
        // elsewhere.
        const int64_t value = position == b.width_param ? integerRule(kind.scalar_read) : 2;
        // Integer division drops the fraction toward zero. Int8 at the width position of
        // TwoWireFetch gives -7 / 2 = -3 and a diagnostic, while a logical true gives 1 / 2 = 0,
        // an accepted empty output.
        const int64_t declared = b.halved ? value / 2 : value;
        if (declared < -1) {
            e.diagnostic = b.name + std::string(": output port 0 has invalid width ") + std::to_string(declared) +
                           " (below -1)";
            e.stage = Stage::Sizes;
            return e;
        }
        // A width equal to the limit is accepted.
        if (declared > sfhost::kDefaultMaxWidth) {
            e.diagnostic = b.name + std::string(": output port 0 width ") + std::to_string(declared) +
                           " exceeds the host's limit of " + std::to_string(sfhost::kDefaultMaxWidth) + " elements";
            e.stage = Stage::Sizes;
            return e;
        }
        // A declared -1 leaves the width open, and it is expected to settle at 1 because the run
        // proposes no widths. Other accepted widths, zero included, stay as declared.
        e.width = declared == -1 ? 1 : declared;
    }
    if (position == b.params - 1) {
        if (b.period == Period::LastParam) {
            // Text and empty values are legal here through their scalar read: "A7" gives a period
            // of 65 and an empty array gives 0, which is continuous. NaN, -Inf, -7 and -5.5 are
            // the reads that the host rejects.
            e.period = kind.scalar_read;
        } else if (b.period == Period::IfPositive) {
            // The numeric test excludes logical true despite its first element of 1.0, and NaN
            // fails the comparison with zero; both end at -1.
            e.period = kind.numeric && kind.first_element && *kind.first_element > 0.0 ? *kind.first_element : -1.0;
        }
        if (!validSampleTime(e.period)) {
            // Ends at the closing bracket, because the host's message goes on with a list of the
            // accepted forms and runCase() compares just this beginning.
            e.diagnostic = b.name + std::string(": invalid sample time [") + sfhost::formatDouble(e.period) + ", 0]";
            e.stage = Stage::SampleTimes;
        }
    }
    return e;
}

// The value a scalar entry must carry for the value kind at `position` (or the ordinary 2).
void checkScalarEntry(const BlockFacts& b, int position, const sfhost::RecordEntry& entry, double read) {
    EXPECT_EQ(entry.type, SSWRITE_VALUE_DTYPE_NUM) << entry.name;
    if (position == b.double_entry) {
        EXPECT_EQ(entry.dtype_id, SS_DOUBLE) << entry.name;
        // Must stop before std::get, which throws when the entry holds another type. The assertion
        // leaves this helper only, so the caller goes on with the next entry.
        ASSERT_TRUE(std::holds_alternative<double>(entry.value)) << entry.name;
        EXPECT_TRUE(sameDouble(std::get<double>(entry.value), read))
            << entry.name << ": " << std::get<double>(entry.value) << " instead of " << read;
    } else if (position == b.byte_entry) {
        EXPECT_EQ(entry.dtype_id, SS_UINT8) << entry.name;
        // The integer rule comes first and the low eight bits are kept after it: -7 becomes 249,
        // 200 stays 200, and 1e300 becomes -2147483648 and then 0.
        EXPECT_EQ(sfhost::formatTyped(entry.value), std::to_string(static_cast<uint32_t>(integerRule(read)) & 0xFFu))
            << entry.name;
    } else {
        EXPECT_EQ(entry.dtype_id, SS_INT32) << entry.name;
        EXPECT_EQ(sfhost::formatTyped(entry.value), std::to_string(integerRule(read))) << entry.name;
    }
}

void checkListEntry(const sfhost::RecordEntry& entry, const std::vector<double>& elements) {
    EXPECT_EQ(entry.type, SSWRITE_VALUE_VECT) << entry.name;
    // Guards the indexing below. Kinds without list elements must give an entry with zero values.
    ASSERT_EQ(entry.values.size(), elements.size()) << entry.name;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!sameDouble(entry.values[i], elements[i])) {
            ADD_FAILURE() << entry.name << "[" << i << "] is " << entry.values[i] << ", expected " << elements[i];
            // Stops at the first difference, so a shifted million-element list reports one failure
            // instead of a million.
            return;
        }
    }
}

// Shared by the tests of this program and read once by CaseCount after the last of them.
size_t g_cases = 0;

// Runs one life cycle and compares it with expect(), stage by stage. The checks go in the order in
// which the host produces results and return once the run has ended early, since later results do
// not exist then.
void runCase(const BlockFacts& b, const sfhost::Module& module, int position, const ValueKind& kind) {
    std::vector<MxPtr> params;
    for (int p = 0; p < b.params; ++p) {
        params.push_back(p == position ? kind.make() : ordinary(b, p));
    }
    // The parameters move into the instance, which has to outlive the checks because S refers to
    // its state.
    sfhost::Instance instance(module, b.name, std::move(params));
    // Default options: no injected faults and no proposed widths.
    const sfhost::Inspection run = sfhost::inspect(instance, {});
    const SimStruct& S = instance.state();
    const Expected e = expect(b, position, kind);
    ++g_cases;

    if (e.diagnostic) {
        // Compares the beginning of the message only. substr() accepts a message shorter than the
        // expected text, or an empty one, and the comparison then fails without throwing.
        EXPECT_EQ(instance.error().value_or("").substr(0, e.diagnostic->size()), *e.diagnostic);
    } else {
        EXPECT_EQ(instance.error().value_or(""), "");
    }
    EXPECT_STREQ(sfhost::stageName(run.stage), sfhost::stageName(e.stage));
    // Tests the stage that was reached, not the expected one, so an unexpected stop in the size
    // set-up also ends here, before sample times and outputs are indexed.
    if (run.stage == Stage::Sizes) {
        EXPECT_FALSE(S.record);
        return;
    }
    if (e.width) {
        ASSERT_FALSE(S.outputWidths().empty());
        EXPECT_EQ(S.outputWidths()[0], *e.width);
    }
    ASSERT_EQ(S.sample_times.size(), 1u);
    EXPECT_TRUE(sameDouble(S.sample_times[0].period.value_or(kNaN), e.period))
        << "period " << S.sample_times[0].period.value_or(kNaN) << ", expected " << e.period;
    // The flag has to go with the fallback: set when the period ended at -1, clear when the
    // parameter supplied a positive one.
    if (b.period == Period::IfPositive) {
        EXPECT_EQ(S.model_reference_default_inheritance, e.period == -1.0);
    }
    // This leaves the runs whose sample time was rejected; they make no steps and write no record.
    if (e.stage != Stage::Done) {
        EXPECT_FALSE(S.record);
        return;
    }

    // Outputs after the last step.
    ASSERT_FALSE(run.steps.empty());
    const auto& out = run.steps.back();
    // An element the block did not write holds no value, so comparing with an engaged optional
    // also proves that the zero was written.
    if (b.writes == Writes::FirstElement) {
        EXPECT_EQ(out[0][0], std::optional<double>(0.0));
    } else if (b.writes == Writes::WholeWidth) {
        // Makes no comparison for an output of width 0, as when a logical true sizes TwoWireFetch.
        for (const auto& v : out[0]) {
            EXPECT_EQ(v, std::optional<double>(0.0));
        }
    } else if (b.writes == Writes::CopyFirstParam) {
        // Text, cells, structs and empty arrays have no first element, so the output element must
        // stay unwritten, even though the text reads as the scalar 65.
        const std::optional<double> first = position == 0 ? kind.first_element : std::optional<double>(2.0);
        ASSERT_EQ(out[0].size(), 1u);
        EXPECT_EQ(out[0][0].has_value(), first.has_value());
        if (first && out[0][0]) {
            EXPECT_TRUE(sameDouble(*out[0][0], *first)) << *out[0][0] << " instead of " << *first;
        }
    }
    if (b.runtime_pin) {
        ASSERT_EQ(S.runtime_params.size(), 1u);
        // The run-time parameter uses the scalar read, not the copied element: "A7" leaves the
        // output unwritten but still gives 65 here, and 2.5 is copied as 2.5 but stored as 2.
        const double read = position == 0 ? kind.scalar_read : 2.0;
        EXPECT_EQ(sfhost::formatTyped(S.runtime_params[0].value), std::to_string(hostInt32(read)));
    }

    // The record: one entry per parameter but the last, each by its kind's rule.
    if (!b.record) {
        EXPECT_FALSE(S.record);
        return;
    }
    ASSERT_TRUE(S.record);
    // Has to hold before the loop, which indexes the record by parameter position.
    ASSERT_EQ(S.record->size(), static_cast<size_t>(b.params - 1));
    for (int p = 0; p < b.params - 1; ++p) {
        const auto& entry = (*S.record)[static_cast<size_t>(p)];
        if (std::find(b.lists.begin(), b.lists.end(), p) != b.lists.end()) {
            checkListEntry(entry, p == position ? kind.elements : std::vector<double>{1, 2, 3});
        } else {
            checkScalarEntry(b, p, entry, p == position ? kind.scalar_read : 2.0);
        }
    }
}

class BadInput : public ::testing::TestWithParam<BlockFacts> {};

// One test per block covers its positions times the 21 kinds, so VoltTap with four parameters
// makes 84 runs.
TEST_P(BadInput, EveryKindAtEveryPosition) {
    const BlockFacts& b = GetParam();
    // A pointer, because the reference returned inside the try block has to be used after it.
    const sfhost::Module* module = nullptr;
    try {
        module = &sfb_test::libraryModule(b.name);
    } catch (const sfhost::LoadError& e) {
        // A module that cannot be loaded fails its own test and leaves the other blocks running.
        FAIL() << "the module of " << b.name << " is not available: " << e.what();
    }
    for (int position = 0; position < b.params; ++position) {
        for (const ValueKind& kind : kinds()) {
            // Names block, position and kind in each failure of this iteration, which the test
            // name alone could not tell apart.
            SCOPED_TRACE(std::string(b.name) + " position " + std::to_string(position) + " " + kind.name);
            runCase(b, *module, position, kind);
        }
    }
}

// The block name becomes the last part of the test name, so it must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, BadInput, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// The count of cases run, for the reliability figures.
class CaseCount : public ::testing::Environment {
public:
    void TearDown() override {
        // Prints nothing when a filter left this suite out.
        if (g_cases > 0) {
            std::printf("bad-input matrix: %zu cases\n", g_cases);
        }
    }
};
// Registered during static initialization, before the tests run. Googletest takes ownership of the
// environment and deletes it, so nothing here may.
[[maybe_unused]] const auto* const kCaseCount = ::testing::AddGlobalTestEnvironment(new CaseCount);

}  // namespace
