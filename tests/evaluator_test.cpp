// Tests of the expression evaluator, the workspaces and the script reader: tables of
// expressions (text, class, size, values) grouped by feature, of errors, of scripts, and the
// bounds.

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>

#include "evaluator.hpp"
#include "script.hpp"
#include "values.hpp"

namespace {

using sfhost::EvalLimits;
using sfhost::ParseError;
using sfhost::ScriptError;
using sfhost::Workspace;
using sfhost::mx::MxPtr;

// Formats one double for the expected strings. std::to_chars without a precision gives the
// shortest text that reads back as the same double, so 0.2 and 0.19999999999999998 stay distinct
// in the tables. NaN and the infinities are handled first because to_chars would spell them in its
// own way.
std::string number(double v) {
    // -0.0 compares equal to 0.0, so both zeros print as "0". A test that cares about the sign of
    // a real zero has to compare bits, as PlainLiterals and ScalarArithmetic do.
    if (v == 0.0) return "0";
    // NaN is the one value that differs from itself.
    if (v != v) return "NaN";
    if (v == 1.0 / 0.0) return "Inf";
    if (v == -1.0 / 0.0) return "-Inf";
    // The shortest form of a double needs about 24 characters at most, as in
    // -1.7976931348623157e+308, so 64 leave room. to_chars writes no terminator, so the string is
    // built from the start of the buffer and the returned end pointer.
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// "int8 1x2: 1 2", "double 1x1: 1+2i", "int8 1x1: 1-2i", "char 1x2: 'ab'", "cell 1x2: {double 1x1: 1} {...}",
// "struct 1x1: a b".
std::string describe(const mxArray* a) {
    namespace v = sfhost::values;
    // Class, size and colon open each description. For an empty numeric value or an empty cell
    // they are the whole text, such as "double 0x0:", because the loops below then add nothing.
    std::string out = std::string(mxGetClassName(a)) + " " + v::describeSize(a) + ":";
    const size_t n = mxGetNumberOfElements(a);
    if (mxIsChar(a)) {
        std::string text;
        // Each 16-bit character is narrowed to one byte, which is exact for ASCII codes. Control
        // codes come through unprinted-looking but intact: [1 'a'] gives the byte 1 followed by
        // 'a'.
        for (size_t i = 0; i < n; ++i) text += static_cast<char>(v::load<uint16_t>(mxGetData(a), i));
        return out + " '" + text + "'";
    }
    if (mxIsCell(a)) {
        // Cells are described recursively, each in its own braces. An element that was never set
        // comes back from mxGetCell as null and prints as "null", so it can be told from a real
        // empty array, which prints as "double 0x0:".
        for (size_t i = 0; i < n; ++i) out += " {" + (mxGetCell(a, i) ? describe(mxGetCell(a, i)) : "null") + "}";
        return out;
    }
    // Only the field names are printed, in the order of their field numbers, so a struct row does
    // not check values. A test of a field's value reads it into a variable or an expression of its
    // own, as NestedField does with y = s.sub.y.
    if (mxIsStruct(a)) {
        for (int f = 0; f < mxGetNumberOfFields(a); ++f) out += std::string(" ") + mxGetFieldNameByNumber(a, f);
        return out;
    }
    // Elements are listed in storage order, column by column: [1 2; 3 4] reads "1 3 2 4". In the
    // floating-point branch the sign of an imaginary part is taken from its sign bit when it is
    // zero, so the conjugate of 3 prints as "3-0i" and differs from "3+0i".
    for (size_t i = 0; i < n; ++i) {
        const v::Element e = v::readElement(a, i);
        out += " ";
        // Integers are printed from their integer members and not through a double, which could
        // not hold 9007199254740993 (2^53 + 1). std::to_string brings its own minus sign, so a
        // plus is added only for an imaginary part that is not negative.
        if (e.kind == v::Element::Kind::Signed)
            out += std::to_string(e.s) + (mxIsComplex(a) ? (e.is < 0 ? "" : "+") + std::to_string(e.is) + "i" : "");
        else if (e.kind == v::Element::Kind::Unsigned)
            out += std::to_string(e.u) + (mxIsComplex(a) ? "+" + std::to_string(e.iu) + "i" : "");
        else out += number(e.re) + (mxIsComplex(a) ? (e.im < 0 || (e.im == 0 && std::signbit(e.im)) ? "-" : "+") +
                                                         number(std::fabs(e.im)) + "i"
                                                   : "");
    }
    return out;
}

// The workspace the expression cases read.
const Workspace& sample() {
    // The lambda runs once, on the first call, and the tests that call this function then share
    // the result. It is handed out as const, so rows can read the variables but not assign them.
    // Changing a variable here changes the expected text of every row that reads it.
    static const Workspace* ws = [] {
        // The object is not deleted, so references to it stay valid until the process ends.
        auto* w = new Workspace;
        // The three literals join into one script, and the \n at the end of the first two keeps
        // the lines apart. With i set to 7 the row "i" gives 7, while j and suffixed literals such
        // as 1i still mean the imaginary unit.
        sfhost::runScript("Ts = 0.01; v = [1 2 3 4]; m = [1 2; 3 4]; s.a.b = 5; s.name = 'rover';\n"
                          "c = {1, 'ab', [3 4]}; n = int8([1 2 3]); sa = struct('k', {10, 20});\n"
                          "i = 7;  % a variable hides the imaginary unit",
                          "sample", *w);
        return w;
    }();
    return *ws;
}

// One row of an expression table. Both members point at string literals, so rows can be copied
// freely.
struct Case {
    const char* text;
    const char* expected;  // describe() of the value
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row would be shown as the raw bytes of two pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// An empty fixture that ties the tables to one test body: each INSTANTIATE_TEST_SUITE_P below that
// names it runs Evaluate once per row. The first macro argument has to be unique for the fixture.
// No name generator is given, so rows are known by their index and inserting one renumbers those
// after it.
class Expressions : public testing::TestWithParam<Case> {};

TEST_P(Expressions, Evaluate) {
    const Case& c = GetParam();
    try {
        const MxPtr v = sfhost::evaluate(c.text, &sample());
        // The left side is a std::string, so the comparison is by content and not by pointer.
        EXPECT_EQ(describe(v.get()), c.expected) << c.text;
    } catch (const ParseError& e) {
        // Catching the error here puts the expression and the evaluator's own message, with its
        // position, into the failure.
        ADD_FAILURE() << c.text << ": " << e.what();
    }
}

// Plain decimal literals are read without a parse tree: each must give what the parser gives
// for the same literal in parentheses, to the bit, and what is not quite one (a bare exponent,
// two numbers, a suffix) must still fail or parse as before.
TEST(PlainLiterals, ReadAsTheParserReadsThem) {
    // Reduces an evaluation to one comparable string: the description plus the raw bits of a real
    // double scalar, or the word "error". The message of an error is left out on purpose of the
    // comparison, because the added parenthesis shifts the positions it contains.
    const auto outcome = [](const std::string& text) -> std::string {
        try {
            const MxPtr v = sfhost::evaluate(text, &sample());
            std::string bits;
            // Eight bytes are copied below, so the value must be exactly one real double. 0x1F,
            // for example, gives a uint8 with a single byte of data, and [] has no element to
            // read.
            if (mxIsDouble(v.get()) && !mxIsComplex(v.get()) && mxGetNumberOfElements(v.get()) == 1) {
                uint64_t raw = 0;
                // memcpy reads the bit pattern without breaking the aliasing rules, which a cast
                // of the pointer would do.
                std::memcpy(&raw, mxGetData(v.get()), sizeof raw);
                // The bits separate what describe() prints alike: 0 gives "bits 0" and -0 gives
                // "bits 9223372036854775808", which is 2^63, the sign bit alone.
                bits = " bits " + std::to_string(raw);
            }
            return describe(v.get()) + bits;
        } catch (const ParseError&) {
            return "error";
        }
    };
    // The texts sit at the edges of a plain literal: overflow (1e999), underflow (1e-400), the
    // smallest subnormal, leading zeros, signs, blanks and single brackets. 9007199254740993 is
    // 2^53 + 1, halfway between two doubles, so it shows whether both routes round alike. Broken
    // texts such as "1e", "1.5." and "[" have to be refused on both sides.
    for (const std::string text : {"13", "  0.25 ", "1e-3", "1.", ".5", "1E+300", "1e999", "1e-400", "0.1", "007",
                                   "123456789012345678901234567890", "4.9406564584124654e-324", "1e", "1.5.", "1 2",
                                   "2i", "1d3", ".", "1e+", " ", "0x1F", "[30]", " [ 2.5 ] ", "[1 2]", "[]", "[ ]", "[1e]",
                                   "[", "]", "[1", "[[1]]", "[-1]", "-1", " -0 ", "-0.0", "[-2.5]", "- 1", "--1",
                                   "-", "-[1]", "-1e999", "999999999999999", "9999999999999999",
                                   "9007199254740993", "000000000000000000001"}) {
        // A text of blanks alone is paired with "()", and any other text is wrapped as it stands,
        // blanks included. The parentheses are what make it more than a plain literal and send it
        // through the parser.
        const std::string grouped = text.find_first_not_of(' ') == std::string::npos ? "()" : "(" + text + ")";
        EXPECT_EQ(outcome(text), outcome(grouped)) << '"' << text << '"';
    }
    // The loop would also pass if both routes accepted "1e", so this line fixes the outcome
    // itself.
    EXPECT_EQ(outcome("1e"), "error");
}

// Two real double scalars take a short path through +, -, * and .*: each result must have the
// bits the general element-wise path gives for the same values with a 1-by-2 left operand, signed zeros,
// infinities, NaN, overflow and subnormals included, and mixed operands (integer, single,
// logical, complex) must keep their own result class.
TEST(ScalarArithmetic, GivesTheBitsOfTheElementwisePath) {
    // Returns the raw bits of element i. The array must hold real doubles and more than i of them,
    // since nothing is checked here.
    const auto bits = [](const mxArray* a, size_t i) {
        uint64_t raw = 0;
        std::memcpy(&raw, static_cast<const double*>(mxGetData(a)) + i, sizeof raw);
        return raw;
    };
    // The list pairs each value with each other one and with itself, 14 x 14 for each of four
    // operators. That reaches overflow (1e308 + 1e308), NaN from Inf - Inf and from 0 * Inf, and
    // sums of opposite zeros.
    const char* const values[] = {"0", "-0", "1", "-1", "0.1", "3", "1e308", "-1e308", "Inf", "-Inf", "NaN",
                                  "4.9406564584124654e-324", "2^53", "1/3"};
    for (const char* op : {"+", "-", "*", ".*"}) {
        for (const char* x : values) {
            for (const char* y : values) {
                // The parentheses keep an operand whole: without them 1/3 and 2^53 would mix with
                // the operator under test, and a leading minus would become part of the
                // surrounding expression.
                const std::string a = std::string("(") + x + ")", b = std::string("(") + y + ")";
                const MxPtr fast = sfhost::evaluate(a + op + b, &sample());
                // Doubling the left operand into a 1-by-2 row rules out the scalar path while
                // keeping the same numbers. The right operand stays a scalar, so * is still
                // element by element, and element 0 is the result to compare.
                const MxPtr general = sfhost::evaluate("[" + a + ", " + a + "]" + op + b, &sample());
                // The prefix "double 1x1:" is 11 characters long. This is an ASSERT because bits()
                // below would misread a value of another class or an empty one.
                ASSERT_EQ(describe(fast.get()).substr(0, 11), "double 1x1:") << x << op << y;
                EXPECT_FALSE(mxIsComplex(fast.get())) << x << op << y;
                // Bits are compared because EXPECT_EQ on doubles would treat 0 and -0 as equal and
                // NaN as different from itself.
                EXPECT_EQ(bits(fast.get(), 0), bits(general.get(), 0)) << x << op << y;
            }
        }
    }
    // Operands the short path must leave alone. int8(100) + 100 is 200 and saturates to 127,
    // single(1) * 3 stays single, true + true becomes double, and the last two keep their
    // imaginary parts.
    for (const auto& [text, expected] : {std::pair{"int8(100) + 100", "int8 1x1: 127"},
                                         std::pair{"single(1) * 3", "single 1x1: 3"},
                                         std::pair{"true + true", "double 1x1: 2"},
                                         std::pair{"(1+2i) * 2", "double 1x1: 2+4i"},
                                         std::pair{"2 - 2i * 1", "double 1x1: 2-2i"}}) {
        // The temporary that owns the array lives until the end of the full expression, so the
        // pointer from get() is still valid while describe() reads it.
        EXPECT_EQ(describe(sfhost::evaluate(text, &sample()).get()), expected) << text;
    }
}

// One cell among the parts of a bracket makes the result a cell. Each part that is not a cell is
// then wrapped on its own, so [1 2 {3}] has three cells and not [1 2] as one. The contents of a
// cell part are joined and not nested, and an empty cell adds nothing: [{} 1] has one element.
// Braces do nest, as {1, {2}} shows.
INSTANTIATE_TEST_SUITE_P(
    CellsNextToValues, Expressions,
    testing::Values(Case{"[1 {2}]", "cell 1x2: {double 1x1: 1} {double 1x1: 2}"},
                    Case{"[1 2 {3}]", "cell 1x3: {double 1x1: 1} {double 1x1: 2} {double 1x1: 3}"},
                    Case{"[int8(1) {2}]", "cell 1x2: {int8 1x1: 1} {double 1x1: 2}"},
                    Case{"[{1} 2]", "cell 1x2: {double 1x1: 1} {double 1x1: 2}"},
                    Case{"[{1} 'a']", "cell 1x2: {double 1x1: 1} {char 1x1: 'a'}"},
                    Case{"[1 {2} 3]", "cell 1x3: {double 1x1: 1} {double 1x1: 2} {double 1x1: 3}"},
                    Case{"[{} 1]", "cell 1x1: {double 1x1: 1}"},
                    Case{"[{1}; 2]", "cell 2x1: {double 1x1: 1} {double 1x1: 2}"},
                    Case{"{1, {2}}", "cell 1x2: {double 1x1: 1} {cell 1x1: {double 1x1: 2}}"},
                    Case{"[{1} struct('a', 1)]", "cell 1x2: {double 1x1: 1} {struct 1x1: a}"}));

// A hexadecimal or binary literal without a suffix takes the smallest unsigned class that holds
// it: 0xff is 255 and fits uint8, 0x100 is 256 and needs uint16. A suffix fixes the class, and a
// signed one reads the bits as two's complement, so 0xFFs8 is -1. -0x10 negates a uint8 and
// saturates at 0.
INSTANTIATE_TEST_SUITE_P(
    Literals, Expressions,
    testing::Values(Case{"0x1F", "uint8 1x1: 31"}, Case{"0xff", "uint8 1x1: 255"}, Case{"0x100", "uint16 1x1: 256"},
                    Case{"0x10000", "uint32 1x1: 65536"}, Case{"0x100000000", "uint64 1x1: 4294967296"},
                    Case{"0xFFFFFFFFFFFFFFFF", "uint64 1x1: 18446744073709551615"},
                    Case{"0b101", "uint8 1x1: 5"}, Case{"0b101u16", "uint16 1x1: 5"},
                    Case{"0xFFs8", "int8 1x1: -1"}, Case{"0x7Fs8", "int8 1x1: 127"}, Case{"0x1s32", "int32 1x1: 1"},
                    Case{"0x8000000000000000s64", "int64 1x1: -9223372036854775808"},
                    Case{"[0x48 0x01]", "uint8 1x2: 72 1"}, Case{"-0x10", "uint8 1x1: 0"},
                    Case{"3j", "double 1x1: 0+3i"}, Case{"1i*1i", "double 1x1: -1"}, Case{"2.5e-3i", "double 1x1: 0+0.0025i"},
                    Case{"1e3", "double 1x1: 1000"}, Case{"'it''s'", "char 1x4: 'it's'"},
                    Case{"j", "double 1x1: 0+1i"}, Case{"i", "double 1x1: 7"}));

// Power binds tighter than a leading minus, so -2^2 is -(2^2). Inside brackets blanks matter: [1
// -2] has two elements, [1 - 2] has one, and [1 -2 + 3] is 1 and -2 + 3. The undefined name after
// && or || must not be evaluated once the left side has decided. In the last row the literal is
// split after \x01 because the following a would otherwise be read as another hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Expressions,
    testing::Values(Case{"1 + 2 * 3", "double 1x1: 7"}, Case{"(1 + 2) * 3", "double 1x1: 9"},
                    Case{"-2^2", "double 1x1: -4"}, Case{"2^-1", "double 1x1: 0.5"},
                    Case{"2^3^2", "double 1x1: 64"},  // left to right
                    Case{"8/2/2", "double 1x1: 2"}, Case{"2\\8", "double 1x1: 4"},
                    Case{"1:3+1", "double 1x4: 1 2 3 4"},
                    Case{"~0 == 1", "logical 1x1: 1"}, Case{"1 < 2 == 1", "logical 1x1: 1"},
                    Case{"1 | 0 & 0", "logical 1x1: 1"}, Case{"0 && x_undefined", "logical 1x1: 0"},
                    Case{"1 || x_undefined", "logical 1x1: 1"}, Case{"-[1 2]'", "double 2x1: -1 -2"},
                    Case{"2*Ts", "double 1x1: 0.02"}, Case{"1/1000", "double 1x1: 0.001"},
                    Case{"[1 -2]", "double 1x2: 1 -2"}, Case{"[1 - 2]", "double 1x1: -1"},
                    Case{"[1 -2 + 3]", "double 1x2: 1 1"}, Case{"[v' v']", "double 4x2: 1 2 3 4 1 2 3 4"},
                    Case{"[1 ~0]", "double 1x2: 1 1"}, Case{"[v (1)]", "double 1x5: 1 2 3 4 1"},
                    Case{"[1 'a']", "char 1x2: '\x01" "a'"}));

// Integer results are rounded, halves away from zero, and then saturated: int8(5) + 2.7 is 7.7 and
// gives 8, int32(-7) / 2 is -3.5 and gives -4, uint8(3) - 5 gives 0. The 64-bit rows go past 2^53,
// so they fail if the sum passes through a double. A row and a column expand against each other:
// [1 2 3] + [10; 20] is 2x3 and is listed by columns, 11 21 12 22 13 23.
INSTANTIATE_TEST_SUITE_P(
    Classes, Expressions,
    testing::Values(Case{"int8(5) + 2.7", "int8 1x1: 8"}, Case{"int8(100) * 2", "int8 1x1: 127"},
                    Case{"uint8(3) - 5", "uint8 1x1: 0"}, Case{"int32(7) / 2", "int32 1x1: 4"},
                    Case{"int32(-7) / 2", "int32 1x1: -4"}, Case{"int8(1) / 0", "int8 1x1: 127"},
                    Case{"int8([1 2]) .* [1.5 2]", "int8 1x2: 2 4"}, Case{"int8(2) ^ 7", "int8 1x1: 127"},
                    Case{"true + true", "double 1x1: 2"}, Case{"'a' + 1", "double 1x1: 98"},
                    Case{"single(1) + 1", "single 1x1: 2"}, Case{"single(1) + int8(1)", "int8 1x1: 2"},
                    Case{"-true", "double 1x1: -1"}, Case{"-'a'", "double 1x1: -97"}, Case{"-int8(-128)", "int8 1x1: 127"},
                    Case{"int64(9007199254740992) + int64(1)", "int64 1x1: 9007199254740993"},
                    Case{"intmax('uint64') - 1", "uint64 1x1: 18446744073709551614"},
                    Case{"uint8(200) + uint8(100)", "uint8 1x1: 255"}, Case{"(1+2i) * (3-1i)", "double 1x1: 5+5i"},
                    Case{"[1 2] == [1 3]", "logical 1x2: 1 0"}, Case{"int8(1) == int16(1)", "logical 1x1: 1"},
                    Case{"~[1 0]", "logical 1x2: 0 1"}, Case{"[1 2] & [0 1]", "logical 1x2: 0 1"},
                    Case{"[1 2 3] + [10; 20]", "double 2x3: 11 21 12 22 13 23"},
                    Case{"[1 2; 3 4] * [5; 6]", "double 2x1: 17 39"}, Case{"[2 0; 0 4] \\ [2; 8]", "double 2x1: 1 2"},
                    Case{"[5 6] / [1 2; 3 4]", "double 1x2: -1 2"}, Case{"m^2", "double 2x2: 7 15 10 22"}, Case{"[]^2", "double 0x0:"},
                    Case{"[1+2i 3]'", "double 2x1: 1-2i 3-0i"}, Case{"[1+2i 3].'", "double 2x1: 1+2i 3+0i"},
                    Case{"(-8)^(1/3)", "double 1x1: 1+1.732050807568877i"}, Case{"m'", "double 2x2: 1 2 3 4"}));

// Complex integers: each part of a cast is rounded and saturated; concatenation takes the class
// as for real values; == and ~= compare both parts; indexing and .' move elements as they are.
INSTANTIATE_TEST_SUITE_P(
    ComplexIntegers, Expressions,
    testing::Values(Case{"int8(1+2i)", "int8 1x1: 1+2i"}, Case{"int8(2.5-3.5i)", "int8 1x1: 3-4i"},
                    Case{"int8(300-300i)", "int8 1x1: 127-128i"}, Case{"uint8(-5+300i)", "uint8 1x1: 0+255i"},
                    Case{"int16(NaN+1i)", "int16 1x1: 0+1i"}, Case{"uint16(Inf*1i)", "uint16 1x1: 0+65535i"},
                    Case{"int64(2^62*1i)", "int64 1x1: 0+4611686018427387904i"},
                    Case{"uint64(2^64*1i)", "uint64 1x1: 0+18446744073709551615i"},
                    Case{"int32([1+2i 3])", "int32 1x2: 1+2i 3+0i"},
                    Case{"[int8(1) 2i]", "int8 1x2: 1+0i 0+2i"}, Case{"[2i; int16(7)]", "int16 2x1: 0+2i 7+0i"},
                    Case{"[int8(1+1i) int16(300)]", "int8 1x2: 1+1i 127+0i"},
                    Case{"[single(1.5) int8(1i)]", "int8 1x2: 2+0i 0+1i"},
                    Case{"double(int8(3-4i))", "double 1x1: 3-4i"}, Case{"single(uint8(3+4i))", "single 1x1: 3+4i"},
                    Case{"int16(int8(-3+4i))", "int16 1x1: -3+4i"}, Case{"uint8(int8(-3+4i))", "uint8 1x1: 0+4i"},
                    Case{"int8(1+2i) == int8(1+2i)", "logical 1x1: 1"}, Case{"int8(1+2i) == 1", "logical 1x1: 0"},
                    Case{"int8([1+2i 1]) ~= 1", "logical 1x2: 1 0"},
                    Case{"int64(1+2i) == int64(1+3i)", "logical 1x1: 0"},
                    Case{"int8([1+2i 3-4i]).'", "int8 2x1: 1+2i 3-4i"}, 
                    Case{"size(int8([1i 2i]))", "double 1x2: 1 2"}, Case{"numel(int8([1i 2i]))", "double 1x1: 2"},
                    Case{"fliplr(int8([1i 2]))", "int8 1x2: 2+0i 0+1i"},
                    Case{"reshape(int8([1i 2 3 4i]), 2, 2)", "int8 2x2: 0+1i 2+0i 3+0i 0+4i"}));

INSTANTIATE_TEST_SUITE_P(
    Ranges, Expressions,
    testing::Values(Case{"5:1", "double 1x0:"}, Case{"1:0.1:1.3", "double 1x4: 1 1.1 1.2 1.3"},
                    Case{"0:0.1:0.3", "double 1x4: 0 0.1 0.19999999999999998 0.3"}, Case{"10:-3:1", "double 1x4: 10 7 4 1"},
                    Case{"1:0", "double 1x0:"}, Case{"1:0:5", "double 1x0:"}, Case{"1:2.5", "double 1x2: 1 2"},
                    Case{"'a':'e'", "char 1x5: 'abcde'"}, Case{"int8(1):int8(4)", "int8 1x4: 1 2 3 4"},
                    Case{"uint8(1):3", "uint8 1x3: 1 2 3"}, Case{"(1:3)'", "double 3x1: 1 2 3"},
                    Case{"[]:5", "double 1x0:"}, Case{"NaN:3", "double 1x1: NaN"},
                    Case{"0:0.1:1 == 0.3", "logical 1x11: 0 0 0 0 0 0 0 0 0 0 0"},  // the classic
                    Case{"sum(0:0.1:1 == 1)", "double 1x1: 1"}));

// The result's shape depends on both sides. A vector keeps its own orientation, so v([1; 3]) is a
// row, whereas a matrix takes the shape of a matrix index: m([1 2; 2 1]) is 2x2. v(:) is a column.
// end belongs to the value being indexed, even inside a call: in v(min(end, 9)) it is 4. c(2) is
// still a cell, c{2} is its content, and c{[1 3]} gives several values for the brackets to join.
INSTANTIATE_TEST_SUITE_P(
    Indexing, Expressions,
    testing::Values(Case{"v(2)", "double 1x1: 2"}, Case{"v(end)", "double 1x1: 4"}, Case{"v(end-1:end)", "double 1x2: 3 4"},
                    Case{"v([1 3])", "double 1x2: 1 3"}, Case{"v([1; 3])", "double 1x2: 1 3"},
                    Case{"v(v > 2)", "double 1x2: 3 4"}, Case{"v(logical([1 0 0 1]))", "double 1x2: 1 4"},
                    Case{"m(2,:)", "double 1x2: 3 4"}, Case{"m(:,end)", "double 2x1: 2 4"}, Case{"m(:)'", "double 1x4: 1 3 2 4"},
                    Case{"m(end)", "double 1x1: 4"}, Case{"m([1 2; 2 1])", "double 2x2: 1 3 3 1"},
                    Case{"m(m > 1)", "double 3x1: 3 2 4"}, Case{"m(end, end)", "double 1x1: 4"},
                    Case{"v(min(end, 9))", "double 1x1: 4"}, Case{"v([])", "double 1x0:"}, Case{"n(2)", "int8 1x1: 2"},
                    Case{"v(:)", "double 4x1: 1 2 3 4"},
                    Case{"s.a.b", "double 1x1: 5"}, Case{"s.name(1)", "char 1x1: 'r'"}, Case{"c{2}", "char 1x2: 'ab'"},
                    Case{"c(2)", "cell 1x1: {char 1x2: 'ab'}"}, Case{"c{end}(2)", "double 1x1: 4"},
                    Case{"[c{[1 3]}]", "double 1x3: 1 3 4"}, Case{"[sa.k]", "double 1x2: 10 20"},
                    Case{"sa(2).k", "double 1x1: 20"}, Case{"{c{:}}", "cell 1x3: {double 1x1: 1} {char 1x2: 'ab'} {double 1x2: 3 4}"}));

// Several rows differ only in a convention. mod follows the sign of the divisor and rem that of
// the dividend: for -7 and 3 they give 2 and -1. round moves halves away from zero. Reductions
// work down the columns unless a dimension is given, so max([1 5; 7 2]) is 7 5 and with dimension
// 2 it is 5 7. NaN is passed over by min, and sums of int8 stay int8 and saturate.
INSTANTIATE_TEST_SUITE_P(
    Functions, Expressions,
    testing::Values(Case{"zeros(1,8)", "double 1x8: 0 0 0 0 0 0 0 0"}, Case{"zeros(2)", "double 2x2: 0 0 0 0"},
                    Case{"zeros([1 2])", "double 1x2: 0 0"}, Case{"ones(2, 'int8')", "int8 2x2: 1 1 1 1"},
                    Case{"zeros(0, 3)", "double 0x3:"}, Case{"eye(2, 3)", "double 2x3: 1 0 0 1 0 0"},
                    Case{"true(1, 2)", "logical 1x2: 1 1"}, Case{"false", "logical 1x1: 0"}, Case{"NaN(1, 2)", "double 1x2: NaN NaN"},
                    Case{"Inf", "double 1x1: Inf"}, Case{"-inf", "double 1x1: -Inf"}, Case{"pi", "double 1x1: 3.141592653589793"},
                    Case{"eps", "double 1x1: 2.220446049250313e-16"}, Case{"eps(1)", "double 1x1: 2.220446049250313e-16"},
                    Case{"eps('single')", "single 1x1: 1.1920928955078125e-07"}, Case{"realmax", "double 1x1: 1.7976931348623157e+308"},
                    Case{"realmin", "double 1x1: 2.2250738585072014e-308"}, Case{"intmax", "int32 1x1: 2147483647"},
                    Case{"intmin('int8')", "int8 1x1: -128"}, Case{"intmax('uint16')", "uint16 1x1: 65535"},
                    Case{"abs([-1 2])", "double 1x2: 1 2"}, Case{"abs(int8(-128))", "int8 1x1: 127"}, Case{"abs(3+4i)", "double 1x1: 5"},
                    Case{"sign([-2 0 3])", "double 1x3: -1 0 1"}, Case{"sqrt(16)", "double 1x1: 4"}, Case{"sqrt(-4)", "double 1x1: 0+2i"},
                    Case{"exp(0)", "double 1x1: 1"}, Case{"log(1)", "double 1x1: 0"}, Case{"log2(8)", "double 1x1: 3"},
                    Case{"log10(1000)", "double 1x1: 3"}, Case{"floor(-2.5)", "double 1x1: -3"}, Case{"ceil(2.1)", "double 1x1: 3"},
                    Case{"round(2.5)", "double 1x1: 3"}, Case{"round(-2.5)", "double 1x1: -3"}, Case{"fix(-2.7)", "double 1x1: -2"},
                    Case{"mod(-7, 3)", "double 1x1: 2"}, Case{"rem(-7, 3)", "double 1x1: -1"}, Case{"mod(5, 0)", "double 1x1: 5"},
                    Case{"mod(int8(10), 3)", "int8 1x1: 1"}, Case{"min([4 2 8])", "double 1x1: 2"},
                    Case{"max([1 5; 7 2])", "double 1x2: 7 5"}, Case{"max(3, [1 5])", "double 1x2: 3 5"},
                    Case{"min([NaN 2])", "double 1x1: 2"}, Case{"max([1 5; 7 2], [], 2)", "double 2x1: 5 7"},
                    Case{"sum([1 2; 3 4])", "double 1x2: 4 6"}, Case{"sum([1 2; 3 4], 2)", "double 2x1: 3 7"},
                    Case{"sum([])", "double 1x1: 0"}, Case{"sum(int8([100 100]))", "int8 1x1: 127"},
                    Case{"sum([true true])", "double 1x1: 2"}, Case{"prod([1 2 3 4])", "double 1x1: 24"},
                    Case{"cumsum([1 2 3])", "double 1x3: 1 3 6"}, Case{"any([0 1])", "logical 1x1: 1"},
                    Case{"all([1 0])", "logical 1x1: 0"}, Case{"numel(m)", "double 1x1: 4"}, Case{"length(zeros(3, 7))", "double 1x1: 7"},
                    Case{"size(m)", "double 1x2: 2 2"}, Case{"size(v, 2)", "double 1x1: 4"}, Case{"isempty([])", "logical 1x1: 1"},
                    Case{"repmat([1 2], 2, 2)", "double 2x4: 1 1 2 2 1 1 2 2"}, Case{"repmat('ab', 1, 2)", "char 1x4: 'abab'"},
                    Case{"reshape(1:6, 2, 3)", "double 2x3: 1 2 3 4 5 6"}, Case{"reshape(1:6, [], 2)", "double 3x2: 1 2 3 4 5 6"},
                    Case{"fliplr([1 2 3])", "double 1x3: 3 2 1"}, Case{"flipud([1; 2])", "double 2x1: 2 1"},
                    Case{"linspace(0, 1, 5)", "double 1x5: 0 0.25 0.5 0.75 1"}, Case{"hex2dec('FF')", "double 1x1: 255"},
                    Case{"bin2dec('101')", "double 1x1: 5"}, Case{"dec2hex(255)", "char 1x2: 'FF'"},
                    Case{"dec2hex(10, 4)", "char 1x4: '000A'"}, Case{"char(72)", "char 1x1: 'H'"},
                    Case{"char([72 105])", "char 1x2: 'Hi'"}, Case{"double('AB')", "double 1x2: 65 66"},
                    Case{"uint8('AT')", "uint8 1x2: 65 84"}, Case{"num2str(pi)", "char 1x6: '3.1416'"},
                    Case{"num2str(42)", "char 1x2: '42'"}, Case{"num2str([1 2])", "char 1x4: '1  2'"},
                    Case{"str2double('3.5')", "double 1x1: 3.5"}, Case{"str2double('x')", "double 1x1: NaN"},
                    Case{"strcmp('a', 'a')", "logical 1x1: 1"}, Case{"strcmp('a', 'ab')", "logical 1x1: 0"},
                    Case{"upper('abc')", "char 1x3: 'ABC'"}, Case{"lower('ABC')", "char 1x3: 'abc'"},
                    Case{"struct('a', 1, 'b', 'x')", "struct 1x1: a b"}, Case{"struct", "struct 1x1:"},
                    Case{"cell(1, 2)", "cell 1x2: {double 0x0:} {double 0x0:}"}, Case{"int16([1.5 -1.5])", "int16 1x2: 2 -2"},
                    Case{"logical([2 0])", "logical 1x2: 1 0"}, Case{"single(pi)", "single 1x1: 3.1415927410125732"}));

// Inside brackets a line break starts a new row, also after a comment, while ... joins the lines
// into one row. That is why nearly the same text gives a 2x2 and a 1x4 value. A percent sign
// within quotes is plain text.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndContinuation, Expressions,
    testing::Values(Case{"1 + 2 % three", "double 1x1: 3"}, Case{"1 + ... more\n2", "double 1x1: 3"},
                    Case{"[1 2 % first row\n3 4]", "double 2x2: 1 3 2 4"}, Case{"[1 2 ...\n3 4]", "double 1x4: 1 2 3 4"},
                    Case{"'100%'", "char 1x4: '100%'"}));

// One row of an error table. The message is compared in full, so a change of wording or of the
// reported position in the evaluator has to be made here too.
struct ErrorCase {
    const char* text;
    const char* message;  // the whole what()
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// A fixture apart from Expressions, which lets a table name such as ComplexIntegers serve both.
class ExpressionErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ExpressionErrors, Message) {
    const ErrorCase& c = GetParam();
    try {
        sfhost::evaluate(c.text, &sample());
        // Reached only when nothing was thrown. Without it, an expression that no longer fails
        // would pass the test unnoticed.
        ADD_FAILURE() << c.text << " evaluated";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
}

// Positions are offsets from zero into the expression. An operator error points at the operator:
// the + of int8(1) + int16(1) is at 8. An index out of range points at the opening parenthesis,
// and an index that is not a positive whole number points at the index itself, so v(5) reports 1
// and v(0) reports 2. An unknown name is worded differently when it is called, as foo(3) and 2 *
// Tss show.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExpressionErrors,
    testing::Values(
        ErrorCase{"['a' true]", "cannot concatenate char with logical at position 5"},
        ErrorCase{"[true 'a']", "cannot concatenate char with logical at position 6"},
        ErrorCase{"foo(3)", "'foo' is not a function the host evaluates (nor a variable) at position 0"},
        ErrorCase{"2 * Tss", "undefined variable 'Tss' at position 4"},
        ErrorCase{"0x1FFu8", "the literal does not fit in 8 bits at position 0"},
        ErrorCase{"0x", "expected hexadecimal digits, found end of input at position 2"},
        ErrorCase{"0x1u7", "expected a suffix u8, u16, u32, u64, s8, s16, s32 or s64, found 'u' at position 3"},
        ErrorCase{"int8(1) + int16(1)", "operator '+' cannot combine int8 and int16 at position 8"},
        ErrorCase{"[1 2 3] * [4 5 6]", "operator '*': inner matrix dimensions do not agree (1x3 times 1x3) at position 8"},
        ErrorCase{"int8([1 2; 3 4]) * int8([1 2; 3 4])", "operator '*' on integer matrices needs one operand to be a scalar at position 17"},
        ErrorCase{"[1 2] + [1 2 3]", "operator '+': the operands have sizes 1x2 and 1x3, which do not match at position 6"},
        ErrorCase{"v(5)", "index 5 exceeds the 4 elements of 'v' at position 1"},
        ErrorCase{"m(3, 1)", "index 3 exceeds the 2 rows of 'm' at position 1"},
        ErrorCase{"v(0)", "index 0 is not a positive whole number at position 2"},
        ErrorCase{"v(1.5)", "index 1.5 is not a positive whole number at position 2"},
        ErrorCase{"s.nope", "no field 'nope' in 's' at position 2"},
        ErrorCase{"v.x", "a double value has no fields ('x' of 'v') at position 2"},
        ErrorCase{"v{1}", "'{}' indexes cells only; 'v' is a double at position 1"},
        ErrorCase{"c{:} + 1", "the expression gives 3 values where one is expected at position 0"},
        ErrorCase{"end", "'end' outside an index at position 0"},
        ErrorCase{"1 && [1 1]", "operator '&&' needs logical scalar operands, found a 1x2 double at position 5"},
        ErrorCase{"NaN & 1", "operator '&': NaN cannot be converted to logical at position 4"},
        ErrorCase{"zeros(2, 'text')", "unknown class name 'text' at position 9"},
        ErrorCase{"sqrt(int8(4))", "'sqrt' is not defined for int8 values at position 0"},
        ErrorCase{"{1} + 1", "operator '+' needs numeric operands, found cell at position 4"},
        ErrorCase{"mod(1)", "'mod' takes 2 arguments, found 1 at position 0"}));

// What complex integers refuse (the operations whose results are not certain): arithmetic (also an integer with a complex double),
// ordering comparisons, logical operators, and every function but casts and shape functions.
INSTANTIATE_TEST_SUITE_P(
    ComplexIntegers, ExpressionErrors,
    testing::Values(
        ErrorCase{"int8(1+2i) + int8(1)", "operator '+' does not take complex integer values at position 11"},
        ErrorCase{"int8(1+2i) - 1", "operator '-' does not take complex integer values at position 11"},
        ErrorCase{"int8(1+2i) .* 2", "operator '.*' does not take complex integer values at position 11"},
        ErrorCase{"2 * int8(1+2i)", "operator '*' does not take complex integer values at position 2"},
        ErrorCase{"int8(1) + 2i", "operator '+' does not take complex integer values at position 8"},
        ErrorCase{"int8(2) * 1i", "operator '.*' does not take complex integer values at position 8"},
        ErrorCase{"-int8(1+2i)", "operator '-' does not take complex integer values at position 0"},
        ErrorCase{"int8(1+2i)'", "operator ''' does not take complex integer values at position 10"},
        ErrorCase{"int8(1+2i) < 2", "operator '<' does not take complex integer values at position 11"},
        ErrorCase{"int8(1i) & 1", "operator '&' does not take complex integer values at position 9"},
        ErrorCase{"~int8(1i)", "operator '~' does not take complex integer values at position 0"},
        ErrorCase{"int8(1i) && 1", "operator '&&' does not take complex integer values at position 0"},
        ErrorCase{"abs(int8(3+4i))", "'abs' does not take complex integer values at position 4"},
        ErrorCase{"sum(int8([1i 2]))", "'sum' does not take complex integer values at position 4"},
        ErrorCase{"int8(1):int8(1i)", "operator ':' needs real operands at position 7"},
        ErrorCase{"logical(int8(1i))", "cannot convert complex values to logical at position 0"},
        ErrorCase{"char(int8(65+1i))", "cannot convert complex values to char at position 0"}));

// ---- scripts --------------------------------------------------------------------------------

struct ScriptCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and consist of letters and digits.
    const char* name;
    std::string script;
    const char* variable;  // the variable checked, or nullptr for an error
    const char* expected;  // describe() of it, or the error as "LINE: message"
};

// The fixture holds no workspace. The test body makes its own, so a variable left by one row
// cannot reach another.
class Scripts : public testing::TestWithParam<ScriptCase> {};

// Serves two kinds of row. With a variable name the script must run and leave that value; with
// nullptr it must throw, and the line and message are compared. Each branch first checks that the
// row is of its kind.
TEST_P(Scripts, Run) {
    const ScriptCase& c = GetParam();
    Workspace ws;
    try {
        sfhost::runScript(c.script, "vars.m", ws);
        // A script that ran although its row expects an error stops here, before the null name
        // would be passed to lookup().
        ASSERT_NE(c.variable, nullptr) << "no error";
        const mxArray* v = ws.lookup(c.variable);
        // This has to stop the test, since describe() would hand a null array to the mx functions.
        ASSERT_NE(v, nullptr) << c.variable << " undefined";
        EXPECT_EQ(describe(v), c.expected);
    } catch (const ScriptError& e) {
        // A row that expected a value but got an error stops here and shows the error.
        ASSERT_EQ(c.variable, nullptr) << e.line() << ": " << e.what();
        EXPECT_EQ(e.origin(), "vars.m");
        // The line number is kept apart from what(), so it is put in front to match the "LINE:
        // message" form of the table.
        EXPECT_EQ(std::to_string(e.line()) + ": " + e.what(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Scripts,
    testing::Values(
        ScriptCase{"Separators", "a = 1; b = 2, c = a + b\nd = c * 2", "d", "double 1x1: 6"},
        ScriptCase{"Comments", "% head\na = 1 % one\n%{\na = 2\n%}\nb = a # hash", "b", "double 1x1: 1"},
        ScriptCase{"NestedBlockComments", "%{\n%{\nx\n%}\nstill comment\n%}\na = 3", "a", "double 1x1: 3"},
        ScriptCase{"Continuation", "a = [1 2 ...\n  3];", "a", "double 1x3: 1 2 3"},
        ScriptCase{"MatrixOverLines", "a = [1 2\n3 4];", "a", "double 2x2: 1 3 2 4"},
        ScriptCase{"Field", "s.gain = 3; s.sub.x = [1; 2];", "s", "struct 1x1: gain sub"},
        ScriptCase{"NestedField", "s.sub.x = 1; s.sub.y = s.sub.x + 1; y = s.sub.y;", "y", "double 1x1: 2"},
        ScriptCase{"IndexGrows", "v(3) = 5", "v", "double 1x3: 0 0 5"},
        ScriptCase{"ComplexIntegerIndexed", "z = int8([1+2i 3-4i; 5 6]); y = z(1, [2 1]);", "y", "int8 1x2: 3-4i 1+2i"},
        ScriptCase{"ComplexIntoIntegers", "v = int8([1 2]); v(2) = 2.6+1i;", "v", "int8 1x2: 1+0i 3+1i"},
        ScriptCase{"ComplexIntegerIntoIntegers", "v = int16([1 2]); v(3) = int8(4-5i);", "v", "int16 1x3: 1+0i 2+0i 4-5i"},
        ScriptCase{"IndexEnd", "v = [1 2]; v(end+1) = 7;", "v", "double 1x3: 1 2 7"},
        ScriptCase{"IndexRow", "m = zeros(2); m(2, :) = [7 8];", "m", "double 2x2: 0 7 0 8"},
        ScriptCase{"IndexGrowsMatrix", "m = 1; m(2, 3) = 4;", "m", "double 2x3: 1 0 0 0 0 4"},
        ScriptCase{"IndexScalarFill", "v = 1:4; v([1 3]) = 0;", "v", "double 1x4: 0 2 0 4"},
        ScriptCase{"IndexLogical", "v = 1:4; v(v > 2) = -1;", "v", "double 1x4: 1 2 -1 -1"},
        ScriptCase{"IndexKeepsIntegerClass", "n = int8([1 2]); n(4) = 300;", "n", "int8 1x4: 1 2 0 127"},
        ScriptCase{"IntegerIntoDouble", "v = [1 2]; v(1) = int8(5);", "v", "int8 1x2: 5 2"},
        ScriptCase{"Delete", "v = 1:4; v(2) = [];", "v", "double 1x3: 1 3 4"},
        ScriptCase{"DeleteRow", "m = [1 2; 3 4]; m(1, :) = [];", "m", "double 1x2: 3 4"},
        ScriptCase{"CellContent", "c = {}; c{3} = 'x';", "c", "cell 1x3: {double 0x0:} {double 0x0:} {char 1x1: 'x'}"},
        ScriptCase{"StructArray", "q(2).a = 5; r = q(2).a;", "r", "double 1x1: 5"},
        ScriptCase{"Skipped", "clear all\nclc\nclose all\nformat long\na = 1", "a", "double 1x1: 1"},
        ScriptCase{"Reassign", "a = 1; a = 'x';", "a", "char 1x1: 'x'"},
        ScriptCase{"If", "a = 1\nif a\n  b = 2\nend", nullptr,
                   "2: statement 'if a' is outside what the host reads: 'if' blocks are not read"},
        ScriptCase{"For", "for k = 1:3\nend", nullptr,
                   "1: statement 'for k = 1:3' is outside what the host reads: 'for' blocks are not read"},
        ScriptCase{"Function", "a = 1;\n\nfunction y = f(x)", nullptr,
                   "3: statement 'function y = f(x)' is outside what the host reads: 'function' blocks are not read"},
        ScriptCase{"CallWithoutAssignment", "a = 1;\ndisp(a)", nullptr,
                   "2: statement 'disp(a)' is outside what the host reads: only assignments 'name = value' are read"},
        ScriptCase{"MultipleOutputs", "[a, b] = size(1)", nullptr,
                   "1: statement '[a, b] = size(1)' is outside what the host reads: only assignments to a name, a "
                   "field or an index are read"},
        ScriptCase{"BadValueLine", "a = 1;\nb = 2;\nc = a + zz;", nullptr, "3: c: undefined variable 'zz' at position 4"},
        ScriptCase{"BadValueInContinuedLine", "a = [1, ...\n  zz];", nullptr, "2: a: undefined variable 'zz' at position 10"},
        ScriptCase{"UnclosedString", "a = 1;\nb = 'abc\n", nullptr, "2: the string opened here is not closed on its line"},
        ScriptCase{"UnclosedBlockComment", "a = 1;\n%{\nb = 2", nullptr, "2: the block comment opened here is not closed"},
        ScriptCase{"FieldOfNonStruct", "a = 1; a.b = 2;", nullptr, "1: a.b: cannot set field 'b': 'a' is a double at position 2"},
        ScriptCase{"SizeMismatch", "v = 1:3; v([1 2]) = [1 2 3];", nullptr,
                   "1: v([1 2]): cannot assign 3 elements to 2 positions of 'v' at position 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptModes, ACallbackWithAnUnsupportedStatementIsSkippedWholeAMaskStatementAlone) {
    const std::string script = "a = 1;\nif a\nb = 2;\nend";
    Workspace whole;
    sfhost::ScriptOptions options;
    options.unsupported = sfhost::Unsupported::SkipScript;
    const auto skipped = sfhost::runScript(script, "PreLoadFcn", whole, options);
    EXPECT_TRUE(skipped.skipped);
    // The assignment to a comes before the unsupported statement and is still absent: a skipped
    // script leaves nothing behind, not even its first part.
    EXPECT_EQ(whole.size(), 0u);
    // An ASSERT, because the next lines read element 0.
    ASSERT_EQ(skipped.warnings.size(), 1u);
    EXPECT_EQ(skipped.warnings[0].line, 2);
    // The warning opens with the origin given to runScript and puts the reason in parentheses,
    // where the thrown error has it after a colon.
    EXPECT_EQ(skipped.warnings[0].message,
              "PreLoadFcn skipped: statement 'if a' is outside what the host reads ('if' blocks are not read)");

    // A second workspace keeps the absence of variables checked above from depending on this run.
    // The same options object is reused with only the mode changed.
    Workspace partial;
    options.unsupported = sfhost::Unsupported::SkipStatement;
    const auto some = sfhost::runScript(script, "mask of 'm/S'", partial, options);
    // The flag speaks of the script as a whole, so it stays false even though single statements
    // were dropped.
    EXPECT_FALSE(some.skipped);
    EXPECT_EQ(some.warnings.size(), 2u);  // 'if a' and 'end'
    EXPECT_NE(partial.lookup("a"), nullptr);
    // Dropping "if a" leaves its body in place: b = 2 is then read as an ordinary statement,
    // whatever the value of a.
    EXPECT_NE(partial.lookup("b"), nullptr);
}

TEST(Workspaces, NamesResolveInnermostFirstAndAssignmentsStayInTheirScope) {
    // The mask workspace keeps the address of this one as its parent, so base is declared first
    // and is destroyed last.
    Workspace base;
    sfhost::runScript("k = 1; g = 10;", "base", base);
    Workspace mask(&base, "mask of 'm/S'");
    // Reading goes outward and writing does not. k = 2 creates a k in mask that hides the one in
    // base, g is found in base, and h becomes 2 + 10 = 12.
    sfhost::runScript("k = 2; h = k + g;", "mask", mask);
    EXPECT_EQ(describe(sfhost::evaluate("[k g h]", &mask).get()), "double 1x3: 2 10 12");
    // Base still has its own k, so the assignment in mask did not write through.
    EXPECT_EQ(describe(sfhost::evaluate("k", &base).get()), "double 1x1: 1");
    // Lookup does not go inward: base knows nothing of h.
    EXPECT_EQ(base.lookup("h"), nullptr);
    // names() lists one scope only, so g is missing although mask can read it.
    EXPECT_EQ(mask.names(), (std::vector<std::string>{"h", "k"}));
    // A scope's names are listed in alphabetical order, whatever order they were assigned in.
    sfhost::runScript("zeta = 1; B = 2; alpha = 3; a_2 = 4; Zed = 5; a = 6; mid = 7;", "base", base);
    // Removing a name from the middle checks that the list closes up and keeps its order.
    base.remove("mid");
    // The order is by character code: capitals come first, and the underscore (95) precedes the
    // small letters, which puts a_2 before alpha.
    EXPECT_EQ(base.names(), (std::vector<std::string>{"B", "Zed", "a", "a_2", "alpha", "g", "k", "zeta"}));
    EXPECT_EQ(mask.parent(), &base);
    EXPECT_EQ(mask.label(), "mask of 'm/S'");
}

// ---- bounds ---------------------------------------------------------------------------------

struct BoundCase {
    // Used as the test's name by the generator below, so it must be unique in the table and free
    // of blanks and punctuation.
    const char* name;
    std::string text;
    const char* message;
};

// The rows run under the name Rows/Bounds. The plain TESTs named Bounds further down do not use
// this class or its parameters.
class Bounds : public testing::TestWithParam<BoundCase> {};

TEST_P(Bounds, AreNamedErrors) {
    // Small limits let short expressions reach each bound. With 1000 elements and 16 per cell,
    // 1000 / 16 leaves 62 cells, the number in the messages. The limits apply to this call alone.
    // Designated initializers must follow the order in which EvalLimits declares its members.
    const EvalLimits limits{.max_elements = 1000, .max_range = 100, .max_depth = 8};
    try {
        sfhost::evaluate(GetParam().text, &sample(), limits);
        ADD_FAILURE() << "no error";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Each row goes over one bound: two rows of 600 make 1200 elements, a row plus a column of 40
// expand to 1600, and cell(8) asks for 64 cells against 62. 1:Inf has to be refused from its
// count, since it could not be built first. Depth covers parentheses, field accessors and calls
// alike. In the last row the ninth opening parenthesis, at offset 35, is the one refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, Bounds,
    testing::Values(BoundCase{"Zeros", "zeros(100)", "a 100x100 value has more than the limit of 1000 elements at position 0"},
                    BoundCase{"Concatenation", "[ones(1, 600) ones(1, 600)]",
                              "a 1x1200 value has more than the limit of 1000 elements at position 1"},
                    BoundCase{"Repmat", "repmat(v, 1, 300)", "a 1x1200 value has more than the limit of 1000 elements at position 0"},
                    BoundCase{"Expansion", "(1:40) + (1:40)'", "a 40x40 value has more than the limit of 1000 elements at position 7"},
                    // Each element of a cell is an array of its own and counts as 16 numbers.
                    BoundCase{"Cell", "cell(8)", "a 8x8 cell has more than the limit of 62 cells at position 0"},
                    BoundCase{"CellConcatenation", "[cell(1, 40) cell(1, 40)]",
                              "a 1x80 cell has more than the limit of 62 cells at position 1"},
                    BoundCase{"CellRepmat", "repmat({1}, 8, 8)", "a 8x8 cell has more than the limit of 62 cells at position 0"},
                    BoundCase{"Range", "1:101", "range has more than the limit of 100 elements at position 1"},
                    BoundCase{"InfiniteRange", "1:Inf", "range has more than the limit of 100 elements at position 1"},
                    BoundCase{"Linspace", "linspace(0, 1, 1e9)", "linspace has more than the limit of 100 elements at position 0"},
                    BoundCase{"Depth", "((((((((((1))))))))))", "nesting deeper than 8 levels at position 8"},
                    BoundCase{"Accessors", "s.a.a.a.a.a.a.a.a.a",
                              "nesting deeper than 8 levels at position 19"},
                    BoundCase{"DepthOfCalls", "abs(abs(abs(abs(abs(abs(abs(abs(abs(1)))))))))",
                              "nesting deeper than 8 levels at position 35"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bounds, AWorkspaceHoldsAtMostItsTotalAndAFailedAssignmentChangesNothing) {
    Workspace ws;
    // This limit is on the sum over the workspace's variables, unlike EvalLimits, which bounds
    // single values.
    ws.setMaxTotalElements(100);
    sfhost::runScript("a = ones(1, 60);", "vars.m", ws);
    try {
        // 60 elements are held and 50 more would make 110. Neither value is too large alone, so
        // only the total can refuse this.
        sfhost::runScript("b = ones(1, 50);", "vars.m", ws);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), 1);
        EXPECT_STREQ(e.what(), "the base workspace would hold 110 elements, more than its limit of 100");
    }
    EXPECT_EQ(ws.lookup("b"), nullptr);
    // The count is still 60, so the refused assignment was not charged to the workspace.
    EXPECT_EQ(ws.totalElements(), 60u);
    // The order matters: a shrinks from 60 to 1 first, which makes room for the 50 of b and gives
    // 51.
    sfhost::runScript("a = 1; b = ones(1, 50);", "vars.m", ws);  // a replaced value frees its share
    EXPECT_EQ(ws.totalElements(), 51u);
    sfhost::runScript("b = {1, [2 3]};", "vars.m", ws);  // two cells of 16 each, and their three numbers
    // One element for a, and 2 x 16 + 3 = 35 for the new b. The 50 elements of the old b are no
    // longer counted.
    EXPECT_EQ(ws.totalElements(), 36u);
}

TEST(Bounds, ACellGrownByAssignmentCountsItsCells) {
    Workspace ws;
    try {
        // A single assignment to an empty cell asks for 2001 x 2001 = 4004001 cells, so growth by
        // index needs the same check as cell().
        sfhost::runScript("c = {};\nc{2001, 2001} = 1;\n", "vars.m", ws);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), 2);
        // The default limit of 16777216 elements divided by 16 per cell gives 1048576. The message
        // begins with the assignment target, and the position counts within it.
        EXPECT_STREQ(e.what(), "c{2001, 2001}: a 2001x2001 cell has more than the limit of 1048576 cells at position 1");
    }
}

TEST(Bounds, SelfDoublingStopsAtTheElementLimitNamingTheLine) {
    std::string doubling = "a = 1;\n";
    for (int k = 0; k < 40; ++k) doubling += "a = [a a];\n";
    Workspace ws;
    try {
        sfhost::runScript(doubling, "vars.m", ws);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), 26);  // 2^24 elements are allowed, 2^25 are not
        EXPECT_STREQ(e.what(), "a: a 1x33554432 value has more than the limit of 16777216 elements at position 1");
    }
}

TEST(Bounds, CellsNestedByAssignmentStopAtTheNestingLimit) {
    Workspace ws;
    try {
        // The lambda is called on the spot to build the rest of the script. Each line wraps the
        // previous value in one more cell, so the element count stays small and only a limit on
        // nesting can stop it.
        sfhost::runScript("c = 1;\n" + [] {
            std::string s;
            for (int k = 0; k < 100; ++k) s += "c = {c};\n";
            return s;
        }(), "vars.m", ws);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.line(), 65);
        // The check concerns the finished value and not a place in the expression, so the message
        // names the variable and gives no position.
        EXPECT_STREQ(e.what(), "the value of 'c' nests cells or structs deeper than 64 levels");
    }
}

}  // namespace
