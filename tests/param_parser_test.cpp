// Tests of the dialog-parameter literal parser.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "evaluator.hpp"
#include "param_parser.hpp"

namespace {

using sfhost::ParseError;
using sfhost::parseLiteral;
using sfhost::splitTopLevel;
using sfhost::Workspace;
using sfhost::mx::MxPtr;

// std::to_chars without a format gives the shortest digits that read back as the same double, so
// equal texts mean equal values and no tolerance is needed: 4.9e-324 comes out as "5e-324". Both
// zeros compare equal to 0.0 and print alike; NaN fails that comparison and goes on to to_chars.
std::string formatReal(double v) {
    if (v == 0.0) return "0";  // no "-0"
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The float needs its own overload because the shortest digits depend on the type: single(0.1)
// gives "0.1" here, but widened to double first it would give "0.10000000149011612".
std::string formatReal(float v) {
    if (v == 0.0f) return "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads element i, counted in elements and not in bytes. T has to be the storage type of the
// array's class, or the offset and the value are both wrong. The memcpy keeps the read free of
// alignment and aliasing assumptions about the untyped pointer.
template <typename T>
T at(const void* data, size_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(data) + i * sizeof(T), sizeof(T));
    return v;
}

// The elements of a value array in column-major order, exactly: "1 -2", "1+2i 0-1i",
// "18446744073709551615"; a char array as its text in quotes.
std::string elements(const mxArray* a) {
    const size_t n = mxGetNumberOfElements(a);
    const void* re = mxGetData(a);
    // Null for a real array. This pointer alone decides below whether imaginary parts are printed,
    // so a result expected as plain "1" also proves that the array is not complex.
    const void* im = mxGetImagData(a);
    if (mxIsChar(a)) {
        std::string text = "'";
        for (size_t i = 0; i < n; ++i) {
            const auto code = at<uint16_t>(re, i);
            // Codes from 0x80 on all become '?', so a quoted text cannot tell them apart. The
            // cases for such characters go through double('...') and compare the codes as numbers
            // instead.
            text += code < 0x80 ? static_cast<char>(code) : '?';
        }
        return text + "'";
    }
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        switch (mxGetClassID(a)) {
            case mxDOUBLE_CLASS:
                out += formatReal(at<double>(re, i));
                if (im != nullptr) {
                    const double v = at<double>(im, i);
                    // The sign is written apart from the digits, with fabs to keep a second minus
                    // out: -1.5 gives "-1.5i" and not "+-1.5i". A zero part takes the plus, so the
                    // first element of [1 2i] reads "1+0i".
                    out += (v < 0 ? "-" : "+") + formatReal(std::fabs(v)) + "i";
                }
                break;
            case mxSINGLE_CLASS:
                out += formatReal(at<float>(re, i));
                if (im != nullptr) {
                    const float v = at<float>(im, i);
                    out += (v < 0 ? "-" : "+") + formatReal(std::fabs(v)) + "i";
                }
                break;
            case mxLOGICAL_CLASS: out += std::to_string(at<unsigned char>(re, i)); break;
            // The 8-bit types are promoted to int in the call, so -128 prints as a number and not
            // as a character.
            case mxINT8_CLASS: out += std::to_string(at<int8_t>(re, i)); break;
            case mxUINT8_CLASS: out += std::to_string(at<uint8_t>(re, i)); break;
            case mxINT16_CLASS: out += std::to_string(at<int16_t>(re, i)); break;
            case mxUINT16_CLASS: out += std::to_string(at<uint16_t>(re, i)); break;
            case mxINT32_CLASS: out += std::to_string(at<int32_t>(re, i)); break;
            case mxUINT32_CLASS: out += std::to_string(at<uint32_t>(re, i)); break;
            // The 64-bit classes go to text as integers, with no step through double, which has 53
            // bits of precision and would turn 9223372036854775807 into 9223372036854775808.
            case mxINT64_CLASS: out += std::to_string(at<int64_t>(re, i)); break;
            case mxUINT64_CLASS: out += std::to_string(at<uint64_t>(re, i)); break;
            // Cells, structs and other classes without plain values give one "?" per element, so a
            // wrong class shows up as a mismatch in the comparison.
            default: out += "?"; break;
        }
    }
    return out;
}

// One literal with the class, shape and elements it must give. The text is a C string and so
// cannot hold a zero byte.
struct ValueCase {
    const char* text;
    const char* className;
    // Rows and columns. They are compared apart from the values, since the column-major text alone
    // does not tell a 1x4 array from a 2x2 one, nor the shape of an empty array.
    size_t m, n;
    const char* values;  // as produced by elements()
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. Without it a failing case would be reported as the raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The shared body of the value suites. It returns void because FAIL and ASSERT leave the function
// with a bare return. The trace adds the literal to each failure reported from here.
void expectValue(const ValueCase& c) {
    SCOPED_TRACE(c.text);
    MxPtr a;
    try {
        a = parseLiteral(c.text);
    } catch (const ParseError& e) {
        // Caught here so that the report gives the position too. FAIL returns, so the checks below
        // do not run on an empty pointer.
        FAIL() << "ParseError: " << e.what() << " at " << e.position();
    }
    // An ASSERT and not an EXPECT, because everything after it reads through the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(mxGetClassName(a.get()), c.className);
    EXPECT_EQ(mxGetM(a.get()), c.m);
    EXPECT_EQ(mxGetN(a.get()), c.n);
    EXPECT_EQ(elements(a.get()), c.values);
}

// ---------------------------------------------------------------------------------------------

class Scalars : public ::testing::TestWithParam<ValueCase> {};
// Runs once for each value of the instantiation that follows. The fixture is empty and serves to
// give this group of cases a suite name of its own; the suites below follow the same pattern.
TEST_P(Scalars, Parse) { expectValue(GetParam()); }
// Numbers out of range are values and not errors: 1e999 gives inf and 1e-999 gives 0. Signs may be
// stacked, and a sign turns a logical or a char into a double, so -true is -1 and +'a' is 97, the
// code of the letter.
INSTANTIATE_TEST_SUITE_P(
    Literal, Scalars,
    ::testing::Values(
        ValueCase{"3", "double", 1, 1, "3"}, ValueCase{"-0.5", "double", 1, 1, "-0.5"},
        ValueCase{"+2", "double", 1, 1, "2"}, ValueCase{"1e10", "double", 1, 1, "1e+10"},
        ValueCase{"1E-3", "double", 1, 1, "0.001"}, ValueCase{".5", "double", 1, 1, "0.5"},
        ValueCase{"5.", "double", 1, 1, "5"}, ValueCase{"  7\t\n", "double", 1, 1, "7"},
        ValueCase{"1e999", "double", 1, 1, "inf"}, ValueCase{"1e-999", "double", 1, 1, "0"},
        ValueCase{"4.9e-324", "double", 1, 1, "5e-324"},
        ValueCase{"NaN", "double", 1, 1, "nan"}, ValueCase{"nan", "double", 1, 1, "nan"},
        ValueCase{"Inf", "double", 1, 1, "inf"}, ValueCase{"inf", "double", 1, 1, "inf"},
        ValueCase{"-Inf", "double", 1, 1, "-inf"},
        ValueCase{"pi", "double", 1, 1, "3.141592653589793"},
        ValueCase{"eps", "double", 1, 1, "2.220446049250313e-16"},
        ValueCase{"true", "logical", 1, 1, "1"}, ValueCase{"false", "logical", 1, 1, "0"},
        ValueCase{"- -3", "double", 1, 1, "3"}, ValueCase{"-true", "double", 1, 1, "-1"},
        ValueCase{"+'a'", "double", 1, 1, "97"}));

class Complex : public ::testing::TestWithParam<ValueCase> {};
TEST_P(Complex, Parse) { expectValue(GetParam()); }
// An imaginary literal is a complex value with real part 0, and a sum with a real number makes the
// usual form. In a matrix one complex element makes the whole array complex, so the 1 of [1 2i]
// gets an imaginary part of 0.
INSTANTIATE_TEST_SUITE_P(
    Literal, Complex,
    ::testing::Values(ValueCase{"1+2i", "double", 1, 1, "1+2i"},
                      ValueCase{"3-4j", "double", 1, 1, "3-4i"},
                      ValueCase{"2i", "double", 1, 1, "0+2i"},
                      ValueCase{"-1.5i", "double", 1, 1, "0-1.5i"},
                      ValueCase{"1e2i", "double", 1, 1, "0+100i"},
                      ValueCase{"1 + 2i - 2i", "double", 1, 1, "1"},  // zero imaginary: real
                      ValueCase{"single(1-2i)", "single", 1, 1, "1-2i"},
                      ValueCase{"[1 2i]", "double", 1, 2, "1+0i 0+2i"}));

class Strings : public ::testing::TestWithParam<ValueCase> {};
TEST_P(Strings, Parse) { expectValue(GetParam()); }
// A doubled quote inside a string stands for one quote, so four quotes in a row are a string of
// one character. The rows 'ab' and 'cd' read "acbd" because elements are listed by column. A
// number beside text becomes the character of that code (66 is B), and the 0x0 empty string adds
// nothing to a concatenation. The two-byte and the single-byte spelling of the accented text must
// both give 233 116 233.
INSTANTIATE_TEST_SUITE_P(
    Literal, Strings,
    ::testing::Values(ValueCase{"'text'", "char", 1, 4, "'text'"},
                      ValueCase{"'it''s'", "char", 1, 4, "'it's'"},
                      ValueCase{"''", "char", 0, 0, "''"},
                      ValueCase{"''''", "char", 1, 1, "'''"},
                      ValueCase{"'a,b;[c'", "char", 1, 6, "'a,b;[c'"},
                      ValueCase{"['ab' 'cd']", "char", 1, 4, "'abcd'"},
                      ValueCase{"['ab';'cd']", "char", 2, 2, "'acbd'"},
                      ValueCase{"['a' 66]", "char", 1, 2, "'aB'"},
                      ValueCase{"['' 65]", "char", 1, 1, "'A'"},
                      ValueCase{"double('ab')", "double", 1, 2, "97 98"},
                      // UTF-8 text: one code per character, a surrogate pair above U+FFFF; other
                      // bytes (a single-byte encoding, an overlong form) keep their own codes.
                      ValueCase{"double('\xc3\xa9t\xc3\xa9')", "double", 1, 3, "233 116 233"},
                      ValueCase{"double('\xe2\x82\xac')", "double", 1, 1, "8364"},
                      ValueCase{"double('\xf0\x9f\x98\x80')", "double", 1, 2, "55357 56832"},
                      ValueCase{"double('\xe9t\xe9')", "double", 1, 3, "233 116 233"},
                      ValueCase{"double('\xc0\xaf')", "double", 1, 2, "192 175"},
                      ValueCase{"double('\xe2\x82')", "double", 1, 2, "226 130"}));

class Matrices : public ::testing::TestWithParam<ValueCase> {};
TEST_P(Matrices, Parse) { expectValue(GetParam()); }
// Expected values run down the columns: [1,2;3,4] reads "1 3 2 4". In [1 -2 + 3] the minus starts
// a second element, but the plus has blanks on both sides and is binary, so the elements are 1 and
// -2 + 3 = 1. In [1 --2] the first sign starts the element and both apply, giving 2. Empty arrays
// and a closing separator add no element or row. A scalar operand is applied to each element of
// the other: 10 - [1 2] is 9 8.
INSTANTIATE_TEST_SUITE_P(
    Literal, Matrices,
    ::testing::Values(
        ValueCase{"[]", "double", 0, 0, ""}, ValueCase{"[ ; ]", "double", 0, 0, ""},
        ValueCase{"[1 2 3]", "double", 1, 3, "1 2 3"},
        ValueCase{"[1,2;3,4]", "double", 2, 2, "1 3 2 4"},
        ValueCase{"[1 2\n3 4]", "double", 2, 2, "1 3 2 4"},
        ValueCase{"[1 2;\r\n3 4;]", "double", 2, 2, "1 3 2 4"},
        ValueCase{"[1, 2,]", "double", 1, 2, "1 2"},
        // Blank rule: a sign with a blank before and none after starts a new element.
        ValueCase{"[1 -2]", "double", 1, 2, "1 -2"}, ValueCase{"[1 - 2]", "double", 1, 1, "-1"},
        ValueCase{"[1-2]", "double", 1, 1, "-1"}, ValueCase{"[1 +2]", "double", 1, 2, "1 2"},
        ValueCase{"[1+ 2]", "double", 1, 1, "3"}, ValueCase{"[1 , -2]", "double", 1, 2, "1 -2"},
        ValueCase{"[- 1]", "double", 1, 1, "-1"},
        ValueCase{"[1 -2 + 3]", "double", 1, 2, "1 1"},
        ValueCase{"[1 --2]", "double", 1, 2, "1 2"},
        ValueCase{"1 -2", "double", 1, 1, "-1"},  // outside brackets blanks mean nothing
        ValueCase{"[[1 2] 3]", "double", 1, 3, "1 2 3"},
        ValueCase{"[[1;2] [3;4]]", "double", 2, 2, "1 2 3 4"},
        ValueCase{"[[1 2];[3 4]]", "double", 2, 2, "1 3 2 4"},
        ValueCase{"[[] 1 [] 2]", "double", 1, 2, "1 2"}, ValueCase{"[[]]", "double", 0, 0, ""},
        ValueCase{"[[]; 1 2]", "double", 1, 2, "1 2"},
        ValueCase{"[1 2] + 1", "double", 1, 2, "2 3"},
        ValueCase{"[1 2] - [3 5]", "double", 1, 2, "-2 -3"},
        ValueCase{"10 - [1 2]", "double", 1, 2, "9 8"}));

class Classes : public ::testing::TestWithParam<ValueCase> {};
TEST_P(Classes, ConcatenationAndArithmeticResultClass) { expectValue(GetParam()); }
// In a concatenation an integer class wins over single and double, single wins over double, and
// among integers the leftmost wins. The other elements are then rounded and saturated to it:
// beside int8, 2.7 becomes 3 and 300 becomes 127; beside uint8, -5 becomes 0. Arithmetic saturates
// likewise: 5 - 7.6 = -2.6 gives -3 in int8, and negating -128 gives 127 because 128 does not fit.
// Logical and char operands are added as doubles.
INSTANTIATE_TEST_SUITE_P(
    Literal, Classes,
    ::testing::Values(
        ValueCase{"[true false]", "logical", 1, 2, "1 0"},
        ValueCase{"[true 2]", "double", 1, 2, "1 2"},
        ValueCase{"[single(1) 2]", "single", 1, 2, "1 2"},
        ValueCase{"[single(1) int8(2)]", "int8", 1, 2, "1 2"},
        ValueCase{"[int8(1) 2.7]", "int8", 1, 2, "1 3"},
        ValueCase{"[int8(100) 300 -300]", "int8", 1, 3, "100 127 -128"},
        ValueCase{"[uint8(1) int16(-5)]", "uint8", 1, 2, "1 0"},  // leftmost integer class
        ValueCase{"[int16(-5) uint8(1)]", "int16", 1, 2, "-5 1"},
        ValueCase{"[1e300 single(1)]", "single", 1, 2, "inf 1"},
        ValueCase{"int8(100) + int8(100)", "int8", 1, 1, "127"},
        ValueCase{"int8(5) - 7.6", "int8", 1, 1, "-3"},
        ValueCase{"true + true", "double", 1, 1, "2"},
        ValueCase{"'a' + 1", "double", 1, 1, "98"},
        ValueCase{"single(1) + 1", "single", 1, 1, "2"},
        ValueCase{"-int8(-128)", "int8", 1, 1, "127"},
        ValueCase{"-uint8(5)", "uint8", 1, 1, "0"},
        ValueCase{"-int64(-9223372036854775808)", "int64", 1, 1, "9223372036854775807"}));

// The suite of explicit conversions, where the limits of each target class matter most.
class Casts : public ::testing::TestWithParam<ValueCase> {};
TEST_P(Casts, RoundSaturateAndConvert) { expectValue(GetParam()); }
// Halves round away from zero (2.5 to 3, -2.5 to -3), values beyond the range stop at its end, and
// NaN becomes 0. Conversions between integer classes saturate too and do not wrap: uint8(int8(-5))
// is 0. 9223372036854774784 is 2^63 - 1024 and 18446744073709549568 is 2^64 - 2048, the largest
// doubles below those powers, so they must come through unchanged while the next double up is
// clamped.
INSTANTIATE_TEST_SUITE_P(
    Literal, Casts,
    ::testing::Values(
        ValueCase{"double(int8(-3))", "double", 1, 1, "-3"},
        ValueCase{"single(0.1)", "single", 1, 1, "0.1"},
        ValueCase{"single(1e39)", "single", 1, 1, "inf"},
        ValueCase{"single(-1e39)", "single", 1, 1, "-inf"},
        // Just below the midpoint between the largest float and 2^128: the largest float.
        ValueCase{"single(3.4028235e38)", "single", 1, 1, "3.4028235e+38"},
        ValueCase{"single(3.4028235677973366e38)", "single", 1, 1, "inf"},  // the midpoint
        ValueCase{"logical([1 0 -2 0.5])", "logical", 1, 4, "1 0 1 1"},
        ValueCase{"logical(int8(-1))", "logical", 1, 1, "1"},
        ValueCase{"logical([])", "logical", 0, 0, ""},
        ValueCase{"int8(2.5)", "int8", 1, 1, "3"}, ValueCase{"int8(-2.5)", "int8", 1, 1, "-3"},
        ValueCase{"int8(2.4999)", "int8", 1, 1, "2"},
        ValueCase{"int8(300)", "int8", 1, 1, "127"},
        ValueCase{"int8(-300)", "int8", 1, 1, "-128"},
        ValueCase{"int8(NaN)", "int8", 1, 1, "0"}, ValueCase{"uint8(-1)", "uint8", 1, 1, "0"},
        ValueCase{"uint8(255.4)", "uint8", 1, 1, "255"},
        ValueCase{"uint8(255.5)", "uint8", 1, 1, "255"},
        ValueCase{"int16(-32768.4)", "int16", 1, 1, "-32768"},
        ValueCase{"uint16(65535.5)", "uint16", 1, 1, "65535"},
        ValueCase{"int32(Inf)", "int32", 1, 1, "2147483647"},
        ValueCase{"int32(-Inf)", "int32", 1, 1, "-2147483648"},
        ValueCase{"uint32(4294967295.4)", "uint32", 1, 1, "4294967295"},
        ValueCase{"int64(9.3e18)", "int64", 1, 1, "9223372036854775807"},
        // 9223372036854775807 as a double is 2^63, one past the largest int64.
        ValueCase{"int64(9223372036854775807)", "int64", 1, 1, "9223372036854775807"},
        ValueCase{"int64(9223372036854774784)", "int64", 1, 1, "9223372036854774784"},
        ValueCase{"int64(-9223372036854775808)", "int64", 1, 1, "-9223372036854775808"},
        ValueCase{"int64(-1e19)", "int64", 1, 1, "-9223372036854775808"},
        ValueCase{"uint64(1.8446744073709552e19)", "uint64", 1, 1, "18446744073709551615"},
        ValueCase{"uint64(18446744073709549568)", "uint64", 1, 1, "18446744073709549568"},
        ValueCase{"uint64(-Inf)", "uint64", 1, 1, "0"},
        ValueCase{"uint64(NaN)", "uint64", 1, 1, "0"},
        ValueCase{"int8(uint64(1e19))", "int8", 1, 1, "127"},
        ValueCase{"uint8(int8(-5))", "uint8", 1, 1, "0"},
        ValueCase{"uint32(int64(-1))", "uint32", 1, 1, "0"},
        ValueCase{"int16([1.5 -1.5; 300.2 -40000])", "int16", 2, 2, "2 300 -2 -32768"},
        ValueCase{"int8('A')", "int8", 1, 1, "65"},
        ValueCase{"int8 ( 3 )", "int8", 1, 1, "3"},
        ValueCase{"[int8(1 -2)]", "int8", 1, 1, "-1"}));  // parentheses: blanks mean nothing

TEST(ParseVariables, BareNameIsADeepCopyOfTheVariable) {
    Workspace vars;
    // The raw pointer is kept after MxPtr takes ownership and is written through further down, so
    // the test relies on the workspace holding this very array, alive and not replaced, until
    // then.
    mxArray* k = mxCreateDoubleMatrix(1, 2, mxREAL);
    mxGetPr(k)[0] = 4.0;
    mxGetPr(k)[1] = 5.0;
    vars.assign("K_2", MxPtr(k));

    MxPtr a = sfhost::evaluate("K_2", &vars);
    // A different address alone would not rule out shared data. Hence the write to the variable
    // after evaluation: with a shared buffer the result would read "-1 5".
    ASSERT_NE(a.get(), k);
    mxGetPr(k)[0] = -1.0;
    EXPECT_EQ(elements(a.get()), "4 5");

    // The variable is now [-1 5]. The rows are -1 5 1 -5 and -1 5 1 2, which by column read -1 -1
    // 5 5 1 1 -5 2. The int8 in the second row sets the class of the whole matrix, the first row
    // included.
    MxPtr b = sfhost::evaluate("[K_2 -K_2; int8(K_2) 1 2]", &vars);
    EXPECT_STREQ(mxGetClassName(b.get()), "int8");
    EXPECT_EQ(elements(b.get()), "-1 -1 5 5 1 1 -5 2");

    vars.assign("pi", MxPtr(mxCreateDoubleScalar(3.0)));  // a variable hides a function of its name
    EXPECT_EQ(elements(sfhost::evaluate("pi", &vars).get()), "3");
}

TEST(ParseCells, ShapesAndNestedElements) {
    MxPtr empty = parseLiteral("{}");
    EXPECT_TRUE(mxIsCell(empty.get()));
    EXPECT_EQ(mxGetM(empty.get()), 0u);
    EXPECT_EQ(mxGetN(empty.get()), 0u);

    MxPtr row = parseLiteral("{1, 'a', [1 2], {true}}");
    // Asserted before the cells are fetched, since the checks below pass what mxGetCell returns
    // straight to functions that read it.
    ASSERT_TRUE(mxIsCell(row.get()));
    ASSERT_EQ(mxGetN(row.get()), 4u);
    EXPECT_EQ(elements(mxGetCell(row.get(), 0)), "1");
    EXPECT_EQ(elements(mxGetCell(row.get(), 1)), "'a'");
    EXPECT_EQ(mxGetN(mxGetCell(row.get(), 2)), 2u);
    // Braces inside braces stay a cell of their own; they are not spliced into the outer row.
    const mxArray* inner = mxGetCell(row.get(), 3);
    ASSERT_TRUE(mxIsCell(inner));
    EXPECT_TRUE(mxIsLogicalScalarTrue(mxGetCell(inner, 0)));

    // Cell indexes run down the columns, so index 1 is 'x' in the second row and index 2 is the -2
    // of the first.
    MxPtr grid = parseLiteral("{1 -2\n'x' []}");  // blank rule applies in braces too
    ASSERT_EQ(mxGetM(grid.get()), 2u);
    ASSERT_EQ(mxGetN(grid.get()), 2u);
    EXPECT_EQ(elements(mxGetCell(grid.get(), 0)), "1");
    EXPECT_EQ(elements(mxGetCell(grid.get(), 1)), "'x'");
    EXPECT_EQ(elements(mxGetCell(grid.get(), 2)), "-2");
    // An empty matrix keeps its place as an element of a cell, whereas inside square brackets it
    // vanishes.
    EXPECT_TRUE(mxIsEmpty(mxGetCell(grid.get(), 3)));

    // Square brackets join cells end to end: one element and two elements give three, not a cell
    // of two cells.
    MxPtr joined = parseLiteral("[{1} {2, 3}]");
    ASSERT_TRUE(mxIsCell(joined.get()));
    EXPECT_EQ(mxGetN(joined.get()), 3u);
    EXPECT_EQ(elements(mxGetCell(joined.get(), 2)), "3");
}

TEST(ParseStructs, FieldsAndCellSpreading) {
    // Without fields the result is still one struct, not an empty array.
    MxPtr none = parseLiteral("struct()");
    ASSERT_TRUE(mxIsStruct(none.get()));
    EXPECT_EQ(mxGetNumberOfElements(none.get()), 1u);
    EXPECT_EQ(mxGetNumberOfFields(none.get()), 0);

    // The double braces matter: the outer 1x1 cell is used up by the spreading over struct
    // elements, and the inner {1, 2} remains as the value of the field.
    MxPtr s = parseLiteral("struct('gain', [1 2], 'name', 'x', 'opts', {{1, 2}})");
    ASSERT_TRUE(mxIsStruct(s.get()));
    EXPECT_EQ(mxGetNumberOfElements(s.get()), 1u);
    ASSERT_EQ(mxGetNumberOfFields(s.get()), 3);
    EXPECT_EQ(elements(mxGetField(s.get(), 0, "gain")), "1 2");
    EXPECT_EQ(elements(mxGetField(s.get(), 0, "name")), "'x'");
    const mxArray* opts = mxGetField(s.get(), 0, "opts");
    ASSERT_TRUE(mxIsCell(opts));
    EXPECT_EQ(mxGetN(opts), 2u);

    // A cell value spreads over a struct array; other values repeat.
    MxPtr arr = parseLiteral("struct('a', {1, 2}, 'b', 7)");
    // The cell of two sets the size, and the plain 7 is repeated in both elements, so index 1
    // holds 2 and 7.
    ASSERT_EQ(mxGetN(arr.get()), 2u);
    EXPECT_EQ(elements(mxGetField(arr.get(), 1, "a")), "2");
    EXPECT_EQ(elements(mxGetField(arr.get(), 1, "b")), "7");

    // Spreading an empty cell leaves no elements, yet the field itself must exist:
    // mxGetFieldNumber gives 0 for the first field and would give -1 for a missing one.
    MxPtr zero = parseLiteral("struct('a', {})");
    ASSERT_TRUE(mxIsStruct(zero.get()));
    EXPECT_EQ(mxGetNumberOfElements(zero.get()), 0u);
    EXPECT_EQ(mxGetFieldNumber(zero.get(), "a"), 0);

    MxPtr nested = parseLiteral("{struct('p', struct('q', 1))}");
    const mxArray* p = mxGetField(mxGetCell(nested.get(), 0), 0, "p");
    EXPECT_EQ(elements(mxGetField(p, 0, "q")), "1");
}

// ---------------------------------------------------------------------------------------------

struct ErrorCase {
    // A std::string because one of the cases holds a zero byte, at which a C string would end.
    std::string text;
    // A part of the message that must appear, so the wording around it may change without breaking
    // the case.
    const char* fragment;
    // Counted in bytes from 0. It equals the length of the text when the input ends too early.
    size_t position;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// One body for two instantiations: Syntax for text that does not parse, Meaning for well-formed
// text whose values do not fit together.
class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, MessageAndPosition) {
    const ErrorCase& c = GetParam();
    Workspace vars;
    // A variable whose name is the start of another: the case [1 vv] must report 'vv' as undefined
    // and not stop at the known 'v'.
    vars.assign("v", MxPtr(mxCreateDoubleScalar(1.0)));
    try {
        sfhost::evaluate(c.text, &vars);
        // FAIL records the failure and returns; by default it does not throw, so the handler below
        // does not take it for a parse error.
        FAIL() << "parsed without error";
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        EXPECT_EQ(e.position(), c.position) << e.what();
        // The message itself says where, since the command line and model files show only it.
        EXPECT_NE(std::string(e.what()).find("at position "), std::string::npos) << e.what();
    }
}

// The position is mostly where parsing could not go on: 2 for the x of "1 x", 3 in "1e+x", past
// the sign. An unclosed bracket is reported at the end or at the wrong closer, and the message
// names the innermost one still open: "  [1 [2" gives 7 and names position 5. A wrong argument
// count points at the function name. The zero-byte case passes its length, or the string would end
// before that byte.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Errors,
    ::testing::Values(
        ErrorCase{"", "expected a value, found end of input", 0},
        ErrorCase{"   ", "expected a value", 3}, ErrorCase{"@", "expected a value, found '@'", 0},
        ErrorCase{"\"abc\"", "expected a value, found '\"'", 0},
        ErrorCase{"1 x", "unexpected 'x'", 2}, ErrorCase{"2x", "unexpected 'x'", 1},
        ErrorCase{"1.2.3", "unexpected '.'", 3}, ErrorCase{"[1 2]]", "unexpected ']'", 5},
        ErrorCase{std::string("1\0", 2), "unexpected byte 0x00", 1},
        ErrorCase{"\xff", "expected a value, found byte 0xff", 0},
        ErrorCase{"1e", "expected digits in the exponent", 2},
        ErrorCase{"1e+x", "expected digits in the exponent", 3},
        ErrorCase{"[1 2", "expected ']' to close '[' opened at position 0", 4},
        ErrorCase{"  [1 [2", "expected ']' to close '[' opened at position 5", 7},
        ErrorCase{"[1 2)", "expected ']' to close '[' opened at position 0", 4},
        ErrorCase{"{1 2", "expected '}' to close '{' opened at position 0", 4},
        ErrorCase{"[1 2x]", "unexpected 'x' at position 4 inside '[' opened at position 0", 4},
        ErrorCase{"[1,,2]", "expected a value", 3}, ErrorCase{"[,1]", "expected a value", 1},
        ErrorCase{"[1 -]", "expected a value, found ']'", 4},
        ErrorCase{"'abc", "to close the string opened at position 0", 4},
        ErrorCase{"'ab\ncd'", "to close the string opened at position 0", 3},
        ErrorCase{"int8 1", "unexpected '1'", 5},
        ErrorCase{"int8(1", "expected ')' to close '(' opened at position 4", 6},
        ErrorCase{"int8(1, 2)", "'int8' takes 1 argument, found 2", 0},
        ErrorCase{"double()", "'double' takes 1 argument, found 0", 0},
        ErrorCase{"struct(", "expected a value", 7}));

// What the position points at depends on the error. A failed conversion gives the function name,
// an operator error gives the operator (8 for the plus of int8(1) + int16(1)), and a struct error
// gives the offending argument, such as 15 for the second 'a'. A size mismatch points at the row
// or element that does not fit: 6 for the 3 in [1 2; 3]. In the last case the complex integer is
// reported at the addition and not inside the brackets.
INSTANTIATE_TEST_SUITE_P(
    Meaning, Errors,
    ::testing::Values(
        ErrorCase{"x", "undefined variable 'x'", 0},
        ErrorCase{"[1 vv]", "undefined variable 'vv'", 3},
        ErrorCase{"[1 2; 3]", "dimensions of arrays being concatenated are not consistent", 6},
        ErrorCase{"[[1;2] 3]", "not consistent (2x1 beside 1x1)", 7},
        ErrorCase{"['ab'; 'c']", "not consistent", 7},
        ErrorCase{"{1 2; 3}", "rows of a cell must have the same number of elements", 6},
        ErrorCase{"logical(NaN)", "cannot convert NaN to logical", 0},
        ErrorCase{"logical([1 NaN])", "cannot convert NaN to logical", 0},
        ErrorCase{"char(1+2i)", "cannot convert complex values to char", 0},
        ErrorCase{"logical(2i)", "cannot convert complex values to logical", 0},
        ErrorCase{"logical('a')", "cannot convert char to logical", 0},
        ErrorCase{"double({1})", "cannot convert cell to double", 0},
        ErrorCase{"uint8(struct())", "cannot convert struct to uint8", 0},
        ErrorCase{"struct('a')", "name/value pairs", 7},
        ErrorCase{"struct(1, 2)", "expected a field name", 7},
        ErrorCase{"struct('1a', 2)", "invalid field name '1a'", 7},
        ErrorCase{"struct('a', 1, 'a', 2)", "duplicate field name 'a'", 15},
        ErrorCase{"struct('a', {1, 2}, 'b', {1, 2, 3})", "cells of different sizes", 25},
        ErrorCase{"[1 2] + [1 2 3]", "have sizes 1x2 and 1x3", 6},
        ErrorCase{"int8(1) + int16(1)", "cannot combine int8 and int16", 8},
        ErrorCase{"int8(1) + 1i", "complex integer", 8},
        ErrorCase{"{1} + 1", "needs numeric operands, found cell", 4},
        ErrorCase{"-{1}", "needs numeric operands", 0},
        ErrorCase{"[struct('a', 1) 2]", "cannot concatenate a double array with a struct", 16},
        ErrorCase{"['a' true]", "cannot concatenate char with logical", 5},
        ErrorCase{"[true 'a']", "cannot concatenate char with logical", 6},
        ErrorCase{"[true; 'a']", "cannot concatenate char with logical", 7},
        ErrorCase{"[struct('a', 1) struct('b', 1)]", "different fields", 16},
        ErrorCase{"['a' 1i]", "complex values with char", 1},
        ErrorCase{"[int8(1) 1i] + 1", "complex integer", 13}));

// For example, depth 2 with square brackets gives "[[1]]".
std::string nested(char open, char close, size_t depth) {
    return std::string(depth, open) + "1" + std::string(depth, close);
}

TEST(ParseLimits, NestingIsBoundedAt64Levels) {
    // Exactly 64 levels must still be accepted. Matrices of one element collapse to that element,
    // while braces keep each level as a cell.
    EXPECT_EQ(elements(parseLiteral(nested('[', ']', 64)).get()), "1");
    EXPECT_TRUE(mxIsCell(parseLiteral(nested('{', '}', 64)).get()));

    // The two long inputs are never closed. They must be refused for their depth, and not by
    // running out of stack or by reporting a missing bracket at the end.
    for (const std::string& deep : {nested('[', ']', 65), nested('{', '}', 65),
                                    std::string(1'000'000, '['), std::string(100'000, '{')}) {
        try {
            parseLiteral(deep);
            // ADD_FAILURE does not return, so the remaining inputs are still tried.
            ADD_FAILURE() << "parsed " << deep.size() << " bytes of nesting";
        } catch (const ParseError& e) {
            EXPECT_NE(std::string(e.what()).find("nesting deeper than 64 levels"),
                      std::string::npos);
            // The 65th opening bracket, counted from 0: parsing stops at the first level too many,
            // however long the input.
            EXPECT_EQ(e.position(), 64u);
        }
    }

    // Function calls are bounded as well. No square bracket or brace occurs here, so the
    // parentheses of the calls alone must reach the limit.
    std::string casts;
    for (int i = 0; i < 65; ++i) casts += "int8(";
    EXPECT_THROW(parseLiteral(casts + "1" + std::string(65, ')')), ParseError);

    // A long run of signs does not nest.
    EXPECT_EQ(elements(parseLiteral(std::string(200'000, '-') + "1").get()), "1");
}

TEST(ParseLimits, ArraysBeyondTheElementLimitAreAParseError) {
    // A struct without fields costs nothing per element, so a huge one is cheap to hold.
    Workspace vars;
    // The workspace has a bound of its own, which is raised before the assignment. The lookup
    // below makes sure that the variable was really stored, since otherwise the later errors would
    // be about an undefined name.
    vars.setMaxTotalElements(sfhost::mx::kMaxElements);
    vars.assign("big", MxPtr(mxCreateStructMatrix(1, sfhost::mx::kMaxElements, 0, nullptr)));
    ASSERT_NE(vars.lookup("big"), nullptr);
    sfhost::EvalLimits unbounded;
    // 2^40 lies above kMaxElements, so the evaluation's own bound does not come into play and the
    // fixed limit on array size must stop the concatenation. The cast to size_t comes first
    // because shifting an int by 40 bits is undefined.
    unbounded.max_elements = size_t{1} << 40;
    EXPECT_EQ(mxGetNumberOfElements(sfhost::evaluate("big", &vars, unbounded).get()), sfhost::mx::kMaxElements);
    try {
        sfhost::evaluate("[big big]", &vars, unbounded);
        FAIL() << "concatenation beyond the limit succeeded";
    } catch (const ParseError& e) {
        EXPECT_STREQ(e.what(), "value too large at position 1");
    }
    // With the default limits the evaluation's bound is met first, and its message gives the size
    // asked for: 8589934592 is twice kMaxElements, which is therefore 2^32, against a bound of
    // 16777216 or 2^24.
    try {
        sfhost::evaluate("[big big]", &vars);
        FAIL() << "concatenation beyond the evaluation's bound succeeded";
    } catch (const ParseError& e) {
        EXPECT_STREQ(e.what(), "a 1x8589934592 value has more than the limit of 16777216 elements at position 1");
    }
}

TEST(ParseLimits, ArbitraryBytesOnlyEverGiveAValueOrAParseError) {
    for (int b = 0; b < 256; ++b) {
        // Built from a count and a character, so that byte 0 gives a string of length one and not
        // an empty one.
        const std::string text(1, static_cast<char>(b));
        try {
            parseLiteral(text);
        } catch (const ParseError&) {
        }
    }
    // Random strings over the syntax's own characters reach the deeper paths.
    const std::string alphabet = std::string("[]{}(),;'+- .0123456789eEij\n\t\xff") +
                                 std::string(1, '\0') + "NaIfpistrucdoblgn";
    // A fixed seed, so a failing text turns up again on the next run with the same standard
    // library.
    std::mt19937 rng(12345);
    // Both ends of the range are included, hence the size less one.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<size_t> length(1, 24);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const size_t n = length(rng);
        for (size_t k = 0; k < n; ++k) text += alphabet[pick(rng)];
        try {
            MxPtr v = parseLiteral(text);
            EXPECT_NE(v, nullptr) << text;
        } catch (const ParseError& e) {
            // Equality is allowed, because an error at the end of input has the length of the text
            // as its position.
            EXPECT_LE(e.position(), text.size()) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(QuoteForMessages, LongTextIsCutAtACharacterBoundary) {
    // The limit is 60 bytes: a text of 60 is quoted whole, one of 61 is cut and gets the dots.
    // After 59 letters the two-byte character would take bytes 60 and 61, so the cut moves back to
    // 59.
    const std::string sixty(60, 'a');
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "''"},
        {"[1 2", "'[1 2'"},
        {sixty, "'" + sixty + "'"},
        {sixty + "b", "'" + sixty + "...'"},
        {std::string(59, 'a') + "\xc3\xa9" + "tail", "'" + std::string(59, 'a') + "...'"},  // no half of the é
        {std::string(400000, '['), "'" + std::string(60, '[') + "...'"},
    };
    for (const auto& c : cases) {
        // The case's own text is shortened in the failure report, since one of them is 400000
        // bytes long.
        EXPECT_EQ(sfhost::quote(c.text), c.quoted) << c.text.substr(0, 80);
    }
    try {
        // The run of letters is a single name, so the error quotes it. The whole message is
        // compared, which shows that the cut also applies to messages the parser builds.
        parseLiteral(std::string(100000, 'x'));
        FAIL() << "parsed without error";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()), "undefined variable '" + std::string(60, 'x') + "...' at position 0");
    }
}

// ---------------------------------------------------------------------------------------------

struct SplitCase {
    const char* list;
    // The pieces in order, without the blanks around them but otherwise as written, quotes and
    // inner blanks included.
    std::vector<std::string> pieces;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, TopLevelCommasOnly) {
    EXPECT_EQ(splitTopLevel(GetParam().list), GetParam().pieces);
}

// A comma separates only outside brackets, parentheses and quotes, and a bracket inside quotes
// opens nothing: '[' and ']' are two pieces. A blank list has no pieces and is not an error.
// Double-quoted text is kept together too, although parseLiteral rejects it, so splitting does not
// promise that a piece parses.
INSTANTIATE_TEST_SUITE_P(
    Lists, Split,
    ::testing::Values(
        SplitCase{"1, [2, 3], 'a,b', {4, 5}", {"1", "[2, 3]", "'a,b'", "{4, 5}"}},
        SplitCase{"", {}}, SplitCase{" \t\n ", {}}, SplitCase{"  x  ", {"x"}},
        SplitCase{"int8(1, 2),3", {"int8(1, 2)", "3"}},
        SplitCase{"'it''s, ok', 2", {"'it''s, ok'", "2"}},
        SplitCase{"\"a,b\",c", {"\"a,b\"", "c"}},
        SplitCase{"'[', ']'", {"'['", "']'"}},
        SplitCase{"[1,\n2], {[3, 4], (5)}", {"[1,\n2]", "{[3, 4], (5)}"}}));

// A plain TEST under the same name as the fixture. The parameterized cases run as Lists/Split, so
// gtest sees two separate suites and the names do not collide.
TEST(Split, PiecesParse) {
    const std::vector<std::string> pieces =
        splitTopLevel("1, [2, 3], 'a,b', {4, 5}, struct('k', 1)");
    // The comma between 'k' and 1 lies inside parentheses, so the struct call counts as one piece.
    ASSERT_EQ(pieces.size(), 5u);
    for (const std::string& p : pieces) EXPECT_NO_THROW(parseLiteral(p)) << p;
}

// The position counts bytes in the whole list, not within a piece.
struct SplitErrorCase {
    const char* list;
    const char* fragment;
    size_t position;
};

class SplitErrors : public ::testing::TestWithParam<SplitErrorCase> {};

TEST_P(SplitErrors, MessageAndPosition) {
    const SplitErrorCase& c = GetParam();
    try {
        splitTopLevel(c.list);
        FAIL() << "split without error: " << c.list;
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        EXPECT_EQ(e.position(), c.position) << e.what();
    }
}

// An empty parameter is reported where it ends, after any blanks: at the second comma in "1,,2"
// (2), at the comma behind the tab (4), or at the end of "1, " (3). A closer has to match the
// innermost open bracket, so in "{[1, 2}" the brace at 6 is refused because the square bracket
// from 1 is still open.
INSTANTIATE_TEST_SUITE_P(
    Lists, SplitErrors,
    ::testing::Values(
        SplitErrorCase{"1,,2", "empty parameter", 2}, SplitErrorCase{",1", "empty parameter", 0},
        SplitErrorCase{"1, ", "empty parameter", 3},
        SplitErrorCase{"1, \t,2", "empty parameter", 4},
        SplitErrorCase{"[1, 2", "expected ']' to close '[' opened at position 0", 5},
        SplitErrorCase{"{[1, 2}", "expected ']' to close '[' opened at position 1", 6},
        SplitErrorCase{"1], 2", "unexpected ']'", 1},
        SplitErrorCase{"'a, b", "to close the string opened at position 0", 5}));

}  // namespace
