/*
 * Evaluates unary and binary operators, the truth of a && or || operand, and colon ranges on
 * mxArray values. binaryOp refuses unsuitable operands, then sends the work to an
 * element-by-element loop, a matrix product, a linear solver or repeated squaring. Arithmetic
 * mostly runs on double-precision complex numbers and is narrowed to the result class at the end,
 * while 64-bit integers take a separate wide route. Arrays are column-major, so element (r, c) of
 * an m-row array sits at r + c * m. Failures are raised through errorAt with the text position
 * that was passed in, and the functions keep no state between calls.
 */
#include "operators.hpp"

#include <algorithm>
#include <complex>
#include <functional>

namespace sfhost::values {
namespace {

using Complex = std::complex<double>;

// Indexed by the numeric value of Op, so the order here must match the enum exactly. "+" and "-"
// appear twice because the binary and the unary operators are separate entries.
const char* kOpTexts[] = {"+",  "-",  "*", "/",  "\\", "^", ".*", "./", ".\\", ".^", "==", "~=", "<",
                          "<=", ">",  ">=", "&", "|",  "+", "-",  "~",  ".'", "'"};

std::string opName(Op op) { return std::string("operator '") + opText(op) + "'"; }

// Both range tests depend on the order of Op: the arithmetic operators come first and end at
// ElemPow, and the comparisons run without a gap from Eq to Ge. An operator inserted elsewhere in
// the enum would be misclassified here.
bool isArithmetic(Op op) { return op <= Op::ElemPow; }
bool isComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

// The class of an arithmetic result: the integer class if either operand has one (two
// different integer classes do not mix), else single if either is single, else double.
mxClassID arithmeticClass(const mxArray* a, const mxArray* b, Op op, size_t pos) {
    const mxClassID ca = mxGetClassID(a);
    const mxClassID cb = mxGetClassID(b);
    if (isIntegerClass(ca) && isIntegerClass(cb) && ca != cb)
        throw errorAt(opName(op) + " cannot combine " + mxGetClassName(a) + " and " + mxGetClassName(b), pos);
    // An integer class wins over single and double, so int8 with double gives int8. Char and
    // logical operands match none of these tests and end as double.
    if (isIntegerClass(ca)) return ca;
    if (isIntegerClass(cb)) return cb;
    if (ca == mxSINGLE_CLASS || cb == mxSINGLE_CLASS) return mxSINGLE_CLASS;
    return mxDOUBLE_CLASS;
}

// Goes through double, so a 64-bit integer beyond 2^53 may be rounded. That is why elementwise
// reads such elements again through wideAt or compares them as integers.
Complex at(const mxArray* a, size_t i) {
    const Element e = readElement(a, i);
    return {e.asDouble(), e.im};
}

// The size of an element-wise result: equal sizes, or a dimension of 1 expanded to the other.
std::pair<size_t, size_t> expandedSize(const mxArray* a, const mxArray* b, Op op, size_t pos) {
    // Works on one dimension at a time: 3-by-1 with 1-by-4 becomes 3-by-4. A dimension of 1 also
    // shrinks to 0 against an empty operand, so a scalar with a 0-by-0 array gives 0-by-0.
    auto dim = [&](size_t x, size_t y) {
        if (x == y || y == 1) return x;
        if (x == 1) return y;
        throw errorAt(opName(op) + ": the operands have sizes " + describeSize(a) + " and " + describeSize(b) +
                          ", which do not match",
                      pos);
    };
    return {dim(mxGetM(a), mxGetM(b)), dim(mxGetN(a), mxGetN(b))};
}

// Real operands stay with the real std::pow when it has a real answer: a non-negative base, a
// whole exponent or a NaN. A negative base with a fractional exponent would give NaN there, so it
// falls through to the complex power: -8 to the power 1/3 gives about 1 + 1.732i.
Complex power(Complex x, Complex y, bool real) {
    if (real && x.imag() == 0.0 && y.imag() == 0.0) {
        const double xr = x.real();
        const double yr = y.real();
        if (xr >= 0.0 || yr == std::floor(yr) || std::isnan(xr) || std::isnan(yr)) return std::pow(xr, yr);
    }
    // With `real` set, a zero base gets this far only when the exponent has an imaginary part. The
    // result is then chosen by the sign of the exponent's real part, without the logarithm of zero
    // that a general complex power involves.
    if (x == Complex(0.0, 0.0)) {
        if (y.real() > 0.0) return 0.0;
        if (y.real() < 0.0) return std::numeric_limits<double>::infinity();
        return 1.0;
    }
    return std::pow(x, y);
}

// A real divisor is applied to each part separately, so the usual floating-point rules hold: 1/0
// is Inf and 0/0 is NaN, with no imaginary part appearing. General complex division could leave a
// NaN in the imaginary part and make a real result complex.
Complex divide(Complex x, Complex y) {
    if (y.imag() == 0.0 && x.imag() == 0.0) return x.real() / y.real();
    if (y.imag() == 0.0) return {x.real() / y.real(), x.imag() / y.real()};
    return x / y;
}

Complex apply(Op op, Complex x, Complex y) {
    switch (op) {
        case Op::Add: return x + y;
        case Op::Sub: return x - y;
        case Op::Mul:
        case Op::ElemMul:
            // The full complex formula computes Inf * 0 for the imaginary part of Inf times 2,
            // which is NaN. Multiplying just the real parts keeps such products real.
            if (x.imag() == 0.0 && y.imag() == 0.0) return x.real() * y.real();
            return x * y;
        case Op::Div:
        case Op::ElemDiv: return divide(x, y);
        case Op::LeftDiv:
        case Op::ElemLeftDiv: return divide(y, x);
        case Op::Pow:
        case Op::ElemPow: return power(x, y, true);
        default: return 0.0;
    }
}

// Equality looks at both parts of a complex number, whereas the ordering operators look at the
// real parts alone: 1+5i < 2 is true.
bool compare(Op op, Complex x, Complex y) {
    switch (op) {
        case Op::Eq: return x == y;
        case Op::Ne: return x != y;
        case Op::Lt: return x.real() < y.real();
        case Op::Le: return x.real() <= y.real();
        case Op::Gt: return x.real() > y.real();
        case Op::Ge: return x.real() >= y.real();
        default: return false;
    }
}

// A value counts as true when either its real or its imaginary part is nonzero. NaN is neither
// true nor false, so it raises an error instead of being converted.
bool logicalOf(const mxArray* a, size_t i, Op op, size_t pos) {
    const Element e = readElement(a, i);
    if (e.kind == Element::Kind::Real && std::isnan(e.re))
        throw errorAt(opName(op) + ": NaN cannot be converted to logical", pos);
    return e.asDouble() != 0.0 || e.im != 0.0;
}

// Takes 64-bit integers from their own integer fields, so they do not pass through double on the
// way. Other operands, such as the 0.5 in int64(5) * 0.5, contribute their double value.
long double wideAt(const mxArray* a, size_t i) {
    const Element e = readElement(a, i);
    switch (e.kind) {
        case Element::Kind::Signed: return static_cast<long double>(e.s);
        case Element::Kind::Unsigned: return static_cast<long double>(e.u);
        default: return e.re;
    }
}

// The long double counterpart of apply, without complex numbers. elementwise runs apply first and
// rejects complex results, so a negative base with a fractional exponent has already raised an
// error before std::pow is reached here.
long double applyWide(Op op, long double x, long double y) {
    switch (op) {
        case Op::Add: return x + y;
        case Op::Sub: return x - y;
        case Op::Mul:
        case Op::ElemMul: return x * y;
        case Op::Div:
        case Op::ElemDiv: return x / y;
        case Op::LeftDiv:
        case Op::ElemLeftDiv: return y / x;
        default: return std::pow(x, y);
    }
}

// Rounded (halves away from zero) and saturated to int64 or uint64; NaN gives 0.
Element wideElement(long double x, mxClassID cls) {
    Element e;
    const long double r = std::round(x);
    if (cls == mxINT64_CLASS) {
        e.kind = Element::Kind::Signed;
        // The limits are tested before the cast because converting an out-of-range floating-point
        // value to an integer is undefined. The upper test includes 2^63 itself, one above the
        // largest int64, while -2^63 is representable and passes the lower test.
        const long double top = std::ldexp(1.0L, 63);
        e.s = std::isnan(r) ? 0 : r >= top ? std::numeric_limits<int64_t>::max()
                            : r < -top ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(r);
    } else {
        e.kind = Element::Kind::Unsigned;
        const long double top = std::ldexp(1.0L, 64);
        e.u = std::isnan(r) || r <= 0 ? 0 : r >= top ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(r);
    }
    return e;
}

// An exact integer path for comparisons of 64-bit integers, whose values doubles
// cannot all hold.
bool exactIntegers(const mxArray* a, const mxArray* b) {
    // Both operands need the same 64-bit class, so that the integer fields being compared are of
    // one kind. Other pairs go through compare as doubles.
    const mxClassID ca = mxGetClassID(a);
    const mxClassID cb = mxGetClassID(b);
    return (ca == mxINT64_CLASS || ca == mxUINT64_CLASS) && ca == cb;
}

// Results of comparisons, & and | are written straight into a logical array. Arithmetic takes two
// passes: the first computes all values and learns whether any is complex, the second creates the
// array and stores them. The size is checked against the budget before anything of that size is
// allocated.
MxPtr elementwise(Op op, const mxArray* a, const mxArray* b, size_t pos, const Budget& budget) {
    requireValue(a, opName(op), pos);
    requireValue(b, opName(op), pos);
    const auto [m, n] = expandedSize(a, b, op, pos);
    budget.check(m, n, pos);
    const size_t am = mxGetM(a), an = mxGetN(a), bm = mxGetM(b), bn = mxGetN(b);
    // A dimension of length 1 is pinned to index 0, which repeats that row or column across the
    // result. For a 1-by-4 operand, position (2, 3) maps to 0 + 3 * 1 = 3, and a scalar maps to 0
    // everywhere.
    auto index = [](size_t r, size_t c, size_t rows, size_t cols) {
        return (rows == 1 ? 0 : r) + (cols == 1 ? 0 : c) * rows;
    };
    const bool logical = isComparison(op) || op == Op::And || op == Op::Or;
    if (logical) {
        MxPtr out = createValueArray(mxLOGICAL_CLASS, m, n, false, pos);
        auto* d = static_cast<unsigned char*>(mxGetData(out.get()));
        const bool exact = exactIntegers(a, b);
        for (size_t c = 0; c < n; ++c)
            for (size_t r = 0; r < m; ++r) {
                const size_t ia = index(r, c, am, an), ib = index(r, c, bm, bn);
                bool v;
                if (op == Op::And || op == Op::Or) {
                    // Both elements are converted before they are combined, so a NaN on either
                    // side raises an error even when the other side already decides the result.
                    const bool x = logicalOf(a, ia, op, pos), y = logicalOf(b, ib, op, pos);
                    v = op == Op::And ? (x && y) : (x || y);
                } else if (exact) {
                    const Element x = readElement(a, ia), y = readElement(b, ib);
                    // cmp is -1, 0 or 1, computed on the signed or the unsigned fields.
                    // Subtracting the two values instead could overflow.
                    const auto cmp = x.kind == Element::Kind::Signed ? (x.s < y.s ? -1 : x.s > y.s)
                                                                      : (x.u < y.u ? -1 : x.u > y.u);
                    // Matching real parts are not enough for equality: 3+1i and 3+2i must come out
                    // as different. When the imaginary parts agree, the real parts decide below.
                    if (x.is != y.is || x.iu != y.iu) {
                        v = op == Op::Ne;  // only == and ~= reach here with imaginary parts
                        d[r + c * m] = v ? 1 : 0;
                        continue;
                    }
                    v = op == Op::Eq ? cmp == 0 : op == Op::Ne ? cmp != 0 : op == Op::Lt ? cmp < 0
                      : op == Op::Le ? cmp <= 0 : op == Op::Gt ? cmp > 0 : cmp >= 0;
                } else {
                    v = compare(op, at(a, ia), at(b, ib));
                }
                d[r + c * m] = v ? 1 : 0;
            }
        return out;
    }
    const mxClassID cls = arithmeticClass(a, b, op, pos);
    // Held in a buffer because the output array must be created as real or complex, and that is
    // known only once all elements are computed. One nonzero imaginary part makes the whole result
    // complex.
    std::vector<Complex> values(m * n);
    bool complex = false;
    for (size_t c = 0; c < n; ++c)
        for (size_t r = 0; r < m; ++r) {
            const Complex v = apply(op, at(a, index(r, c, am, an)), at(b, index(r, c, bm, bn)));
            complex = complex || v.imag() != 0.0;
            values[r + c * m] = v;
        }
    // Reached when real integers give a complex result, for example int32(-8) .^ 0.5. Integer
    // results are kept real.
    if (complex && isIntegerClass(cls))
        throw errorAt(opName(op) + " does not take complex integer values", pos);
    MxPtr out = createValueArray(cls, m, n, complex, pos);
    // 64-bit integers are computed in long double, which holds every one of their values.
    const bool wide = cls == mxINT64_CLASS || cls == mxUINT64_CLASS;
    for (size_t k = 0; k < m * n; ++k) {
        Element e;
        e.re = values[k].real();
        e.im = values[k].imag();
        // Recomputes the element from the operands, since the double in `values` may have been
        // rounded already. k is split back into row and column first: with m = 3, k = 7 is row 1,
        // column 2.
        if (wide) {
            const size_t r = k % m, c = k / m;
            e = wideElement(applyWide(op, wideAt(a, index(r, c, am, an)), wideAt(b, index(r, c, bm, bn))), cls);
        }
        writeElement(out.get(), k, e, pos);
    }
    return out;
}

bool isScalar(const mxArray* a) { return mxGetNumberOfElements(a) == 1; }

std::vector<Complex> complexValues(const mxArray* a) {
    std::vector<Complex> v(mxGetNumberOfElements(a));
    for (size_t i = 0; i < v.size(); ++i) v[i] = at(a, i);
    return v;
}

// Expects v to hold m * n values in column-major order. The array gets an imaginary part only if
// some value needs one.
MxPtr fromComplex(const std::vector<Complex>& v, size_t m, size_t n, mxClassID cls, size_t pos) {
    bool complex = false;
    for (const Complex& x : v) complex = complex || x.imag() != 0.0;
    MxPtr out = createValueArray(cls, m, n, complex, pos);
    for (size_t k = 0; k < v.size(); ++k) {
        Element e;
        e.re = v[k].real();
        e.im = v[k].imag();
        writeElement(out.get(), k, e, pos);
    }
    return out;
}

// Integer classes are refused here; integer times scalar works because binaryOp sends it to
// elementwise instead. With an inner dimension of 0 the sums stay at zero, so 3-by-0 times 0-by-2
// is a 3-by-2 matrix of zeros.
MxPtr matrixProduct(const mxArray* a, const mxArray* b, size_t pos, const Budget& budget) {
    requireValue(a, opName(Op::Mul), pos);
    requireValue(b, opName(Op::Mul), pos);
    const mxClassID cls = arithmeticClass(a, b, Op::Mul, pos);
    if (isIntegerClass(cls))
        throw errorAt("operator '*' on integer matrices needs one operand to be a scalar", pos);
    const size_t m = mxGetM(a), k = mxGetN(a), n = mxGetN(b);
    if (mxGetM(b) != k)
        throw errorAt("operator '*': inner matrix dimensions do not agree (" + describeSize(a) + " times " +
                          describeSize(b) + ")",
                      pos);
    budget.check(m, n, pos);
    const auto x = complexValues(a), y = complexValues(b);
    std::vector<Complex> out(m * n);
    for (size_t c = 0; c < n; ++c)
        for (size_t r = 0; r < m; ++r) {
            Complex sum = 0.0;
            for (size_t t = 0; t < k; ++t) sum += x[r + t * m] * y[t + c * k];
            out[r + c * m] = sum;
        }
    return fromComplex(out, m, n, cls, pos);
}

// Solves a x = b for square a by Gaussian elimination with partial pivoting.
MxPtr solve(const mxArray* a, const mxArray* b, size_t pos, const Budget& budget, Op op) {
    requireValue(a, opName(op), pos);
    requireValue(b, opName(op), pos);
    const mxClassID cls = arithmeticClass(a, b, op, pos);
    const size_t n = mxGetM(a);
    if (mxGetN(a) != n)
        throw errorAt(opName(op) + ": only square systems are solved (the matrix is " + describeSize(a) + ")", pos);
    if (mxGetM(b) != n)
        throw errorAt(opName(op) + ": matrix dimensions do not agree (" + describeSize(a) + " and " +
                          describeSize(b) + ")",
                      pos);
    const size_t k = mxGetN(b);
    budget.check(n, k, pos);
    // Elimination works on these copies, leaving the operands untouched. y begins as the
    // right-hand sides, one per column, and is overwritten with the solution.
    auto x = complexValues(a);
    auto y = complexValues(b);
    for (size_t col = 0; col < n; ++col) {
        // Picks the entry of largest magnitude on or below the diagonal, which limits the growth
        // of rounding errors. The row swap has to cover both x and y, or the equations would no
        // longer match their right-hand sides.
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::abs(x[r + col * n]) > std::abs(x[pivot + col * n])) pivot = r;
        if (pivot != col) {
            for (size_t c = 0; c < n; ++c) std::swap(x[col + c * n], x[pivot + c * n]);
            for (size_t c = 0; c < k; ++c) std::swap(y[col + c * n], y[pivot + c * n]);
        }
        const Complex p = x[col + col * n];
        for (size_t r = col + 1; r < n; ++r) {
            // After the pivot search, a zero pivot means the rest of the column is zero too. A
            // factor of 0 then leaves the rows alone, where 0/0 would spread NaN through them.
            const Complex f = p == Complex(0.0) ? Complex(0.0) : x[r + col * n] / p;
            for (size_t c = col; c < n; ++c) x[r + c * n] -= f * x[col + c * n];
            for (size_t c = 0; c < k; ++c) y[r + c * n] -= f * y[col + c * n];
        }
    }
    // Back substitution from the last row up, each row using the unknowns already solved below it.
    // A singular matrix raises no error: dividing by its zero pivot gives non-finite entries. The
    // loop tests r before decrementing it, so it ends correctly for an unsigned index and does
    // nothing when n is 0.
    for (size_t c = 0; c < k; ++c)
        for (size_t r = n; r-- > 0;) {
            Complex s = y[r + c * n];
            for (size_t t = r + 1; t < n; ++t) s -= x[r + t * n] * y[t + c * n];
            y[r + c * n] = s / x[r + r * n];
        }
    return fromComplex(y, n, k, cls, pos);
}

// Builds an index map and lets gather move the elements, so cells and structs can be transposed as
// well as numbers. In a 2-by-3 source, element (0, 1) at index 2 lands at index 1 of the 3-by-2
// result.
MxPtr transposed(const mxArray* a, bool conjugate, size_t pos) {
    const size_t m = mxGetM(a), n = mxGetN(a);
    std::vector<size_t> from(m * n);
    for (size_t r = 0; r < m; ++r)
        for (size_t c = 0; c < n; ++c) from[c + r * n] = r + c * m;
    MxPtr out = gather(a, from, n, m, pos);
    if (conjugate && mxIsComplex(out.get())) {
        for (size_t i = 0; i < m * n; ++i) {
            Element e = readElement(out.get(), i);
            e.im = -e.im;
            writeElement(out.get(), i, e, pos);
        }
    }
    return out;
}

MxPtr matrixPower(const mxArray* a, const mxArray* b, size_t pos, const Budget& budget) {
    if (isScalar(a) && isScalar(b)) return elementwise(Op::Pow, a, b, pos, budget);
    requireValue(a, opName(Op::Pow), pos);
    requireValue(b, opName(Op::Pow), pos);
    // The -1 stands for a non-scalar exponent, which the next test refuses. That test also stops
    // NaN, which is unequal to its own floor, and values above 1e6 including Inf, so the later
    // cast to uint64_t is well defined.
    const double p = isScalar(b) ? realAt(b, 0) : -1.0;
    if (!isScalar(b) || mxGetM(a) != mxGetN(a) || p < 0 || p != std::floor(p) || mxIsComplex(b) || p > 1e6)
        throw errorAt("operator '^' needs a square matrix and a non-negative whole exponent (use '.^' for "
                      "element-wise powers)",
                      pos);
    const size_t n = mxGetM(a);
    std::vector<double> id(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) id[i + i * n] = 1.0;
    // Starts from the identity, which is the answer for an exponent of 0. It is created as double;
    // the products and the final castTo bring it to the result class.
    MxPtr result = createValueArray(mxDOUBLE_CLASS, n, n, false, pos);
    if (n != 0) std::memcpy(mxGetData(result.get()), id.data(), id.size() * sizeof(double));  // an empty array has no data
    MxPtr base = duplicate(a, pos);
    // Binary exponentiation: base holds a, a^2, a^4 and so on, and is multiplied in where the
    // exponent has a 1 bit. For 13 = 8 + 4 + 1 the result collects a, a^4 and a^8. The test e > 1
    // skips a last squaring that would go unused.
    for (auto e = static_cast<uint64_t>(p); e != 0; e >>= 1) {
        if (e & 1) result = matrixProduct(result.get(), base.get(), pos, budget);
        if (e > 1) base = matrixProduct(base.get(), base.get(), pos, budget);
    }
    return castTo(result.get(), arithmeticClass(a, b, Op::Pow, pos), pos);
}

// A real double 1-by-1 value, the common operand of a dialog parameter's expression.
bool isRealDoubleScalar(const mxArray* a) {
    return mxGetClassID(a) == mxDOUBLE_CLASS && !mxIsComplex(a) && mxGetM(a) == 1 && mxGetN(a) == 1;
}

}  // namespace

const char* opText(Op op) { return kOpTexts[static_cast<int>(op)]; }

// Throws for classes that isValueClass does not accept; `what` opens the message and names the
// operator.
void requireValue(const mxArray* a, const std::string& what, size_t pos) {
    if (!isValueClass(mxGetClassID(a)))
        throw errorAt(what + " needs numeric operands, found " + mxGetClassName(a), pos);
}

std::vector<double> realValues(const mxArray* a) {
    std::vector<double> v(mxGetNumberOfElements(a));
    for (size_t i = 0; i < v.size(); ++i) v[i] = realAt(a, i);
    return v;
}

// Chooses between matrix and element-wise meaning. `*` is element-wise if either operand is a
// scalar, `/` only for a scalar divisor and `\` only for a scalar left operand; otherwise they
// multiply or solve. The solver, product and power results pass through dropZeroImaginary before
// they are returned.
MxPtr binaryOp(Op op, const mxArray* a, const mxArray* b, size_t pos, const Budget& budget) {
    // Sum, difference and product of two real double scalars, without the general path's
    // expansion and complex arithmetic: the result is the same double.
    if ((op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::ElemMul) && isRealDoubleScalar(a) &&
        isRealDoubleScalar(b)) {
        budget.check(1, 1, pos);
        const double x = *mxGetPr(a), y = *mxGetPr(b);
        return scalar(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y, pos);
    }
    // Complex integers take part in == and ~= only.
    if (op != Op::Eq && op != Op::Ne) {
        refuseComplexInteger(a, opName(op), pos);
        refuseComplexInteger(b, opName(op), pos);
    }
    switch (op) {
        case Op::Mul:
            if (isScalar(a) || isScalar(b)) return elementwise(Op::ElemMul, a, b, pos, budget);
            return dropZeroImaginary(matrixProduct(a, b, pos, budget), pos);
        case Op::Div:
            if (isScalar(b)) return elementwise(Op::ElemDiv, a, b, pos, budget);
            {
                // a / b is (b.' \ a.').'
                MxPtr bt = transposed(b, false, pos), at = transposed(a, false, pos);
                MxPtr x = solve(bt.get(), at.get(), pos, budget, op);
                return dropZeroImaginary(transposed(x.get(), false, pos), pos);
            }
        case Op::LeftDiv:
            if (isScalar(a)) return elementwise(Op::ElemLeftDiv, a, b, pos, budget);
            return dropZeroImaginary(solve(a, b, pos, budget, op), pos);
        case Op::Pow: return dropZeroImaginary(matrixPower(a, b, pos, budget), pos);
        default: {
            MxPtr out = elementwise(op, a, b, pos, budget);
            // Comparisons, & and | give logical arrays with no imaginary part to drop.
            return isArithmetic(op) ? dropZeroImaginary(std::move(out), pos) : std::move(out);
        }
    }
}

MxPtr unaryOp(Op op, const mxArray* a, size_t pos, const Budget& budget) {
    // Complex integers may be transposed with .'; the other unary operators refuse them.
    if (op != Op::Transpose) refuseComplexInteger(a, opName(op), pos);
    // Transposes return before requireValue because they merely move elements, which also works
    // for classes that have no arithmetic.
    if (op == Op::Transpose || op == Op::ConjTranspose) return transposed(a, op == Op::ConjTranspose, pos);
    requireValue(a, opName(op), pos);
    const size_t count = mxGetNumberOfElements(a);
    if (op == Op::Not) {
        MxPtr out = createValueArray(mxLOGICAL_CLASS, mxGetM(a), mxGetN(a), false, pos);
        auto* d = static_cast<unsigned char*>(mxGetData(out.get()));
        for (size_t i = 0; i < count; ++i) d[i] = logicalOf(a, i, op, pos) ? 0 : 1;
        return out;
    }
    // Unary + and - give double for char and logical, else the operand's class.
    const mxClassID from = mxGetClassID(a);
    // Negating the character 'a' therefore gives the double -97.
    const mxClassID cls = from == mxCHAR_CLASS || from == mxLOGICAL_CLASS ? mxDOUBLE_CLASS : from;
    budget.check(mxGetM(a), mxGetN(a), pos);
    MxPtr out = createValueArray(cls, mxGetM(a), mxGetN(a), mxIsComplex(a), pos);
    for (size_t i = 0; i < count; ++i) {
        Element e = readElement(a, i);
        if (op == Op::Minus) {
            switch (e.kind) {
                case Element::Kind::Signed:
                    // The smallest int64 has no positive counterpart, and negating it would
                    // overflow, so it saturates to the largest int64.
                    e.s = e.s == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -e.s;
                    break;
                // Negative results do not exist in an unsigned class and saturate at zero:
                // -uint64(5) is 0.
                case Element::Kind::Unsigned: e.u = 0; break;
                default:
                    e.re = -e.re;
                    e.im = -e.im;
                    break;
            }
        }
        writeElement(out.get(), i, e, pos);
    }
    return out;
}

// Accepts exactly one element of a value class, so an empty array is an error and not false. NaN
// is rejected by logicalOf.
bool truth(const mxArray* a, Op context, size_t pos) {
    const std::string what = std::string("operator '") + (context == Op::And ? "&&" : "||") + "'";
    refuseComplexInteger(a, what, pos);
    if (!isValueClass(mxGetClassID(a)) || mxGetNumberOfElements(a) != 1)
        throw errorAt(what + " needs logical scalar operands, found a " + describeSize(a) + " " + mxGetClassName(a),
                      pos);
    return logicalOf(a, 0, context, pos);
}

// Settles the result class, handles the cases without a regular sequence, counts the intervals,
// then fills the values from both ends. Only the first element of each operand is used.
MxPtr range(const mxArray* a, const mxArray* step, const mxArray* b, size_t pos, const Budget& budget) {
    std::vector<const mxArray*> parts = {a, b};
    if (step != nullptr) parts.push_back(step);
    mxClassID cls = mxDOUBLE_CLASS;
    bool allChar = true;
    for (const mxArray* p : parts) {
        requireValue(p, "operator ':'", pos);
        if (mxIsComplex(p)) throw errorAt("operator ':' needs real operands", pos);
        // Any empty operand ends the work with an empty double row. The operands are visited as
        // start, stop, step, so those after the empty one are not checked.
        if (mxIsEmpty(p)) return createValueArray(mxDOUBLE_CLASS, 1, 0, false, pos);
        const mxClassID c = mxGetClassID(p);
        allChar = allChar && c == mxCHAR_CLASS;
        // An integer class replaces double or single whatever the order of the operands, while
        // single replaces only double. Two different integer classes are refused.
        if (isIntegerClass(c)) {
            if (isIntegerClass(cls) && cls != c)
                throw errorAt(std::string("operator ':' cannot combine ") + mxGetClassName(p) + " with another integer class", pos);
            cls = c;
        } else if (c == mxSINGLE_CLASS && !isIntegerClass(cls)) {
            cls = mxSINGLE_CLASS;
        }
    }
    // 'a':'e' gives the characters abcde. A step that is not char makes the result numeric.
    if (allChar) cls = mxCHAR_CLASS;
    const double start = realAt(a, 0);
    const double stop = realAt(b, 0);
    const double d = step != nullptr ? realAt(step, 0) : 1.0;
    if (std::isnan(start) || std::isnan(stop) || std::isnan(d)) return scalar(std::numeric_limits<double>::quiet_NaN(), pos);
    // Tested before the check for infinities, so 1:-1:Inf is an empty row and not an error. Equal
    // ends with a nonzero step go on and give one element.
    if (d == 0.0 || (start < stop && d < 0.0) || (stop < start && d > 0.0))
        return createValueArray(cls, 1, 0, false, pos);
    const size_t limit = budget.limits().max_range;
    const std::string tooLong = "range has more than the limit of " + std::to_string(limit) + " elements";
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(d)) throw errorAt(tooLong, pos);
    // The number of intervals, with the tolerance that keeps a:d:b from losing its last
    // element to rounding; the elements are symmetric about the middle.
    const double tol = 2.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(start), std::fabs(stop));
    const double sig = d > 0 ? 1.0 : -1.0;
    double n;
    // A whole start with step 1 needs no division: 1:4.5 has floor(4.5) - 1 = 3 intervals and
    // gives 1, 2, 3, 4.
    if (start == std::floor(start) && d == 1.0) {
        n = std::floor(stop) - start;
    } else if (start == std::floor(start) && d == std::floor(d)) {
        // Whole start and step: both ends are counted in steps from the remainder r. For 5:2:10, q
        // = 2 and r = 1, so n = floor(9 / 2) - 2 = 2, giving 5, 7, 9.
        const double q = std::floor(start / d);
        const double r = start - q * d;
        n = std::floor((stop - r) / d) - q;
    } else {
        // Rounds to the nearest count, then steps back if the last element would pass stop by more
        // than the tolerance. 0:0.1:0.3 keeps 3 intervals although the quotient may fall just
        // below 3; 0:0.1:0.28 rounds to 3, overshoots by 0.02 and drops to 2.
        n = std::round((stop - start) / d);
        if (sig * (start + n * d - stop) > tol) n -= 1;
    }
    // Written as a negated <= so that NaN fails as well. It must come before the cast to size_t,
    // which is undefined for values that do not fit.
    if (!(n + 1 <= static_cast<double>(limit))) throw errorAt(tooLong, pos);
    const auto count = static_cast<size_t>(n) + 1;
    double c = start + n * d;
    // Snaps the last element to stop when they differ by rounding alone, so 0:0.1:0.3 ends in
    // exactly the given 0.3 and not in 3 * 0.1.
    if (sig * (c - stop) > -tol) c = stop;
    std::vector<double> v(count);
    const size_t intervals = count - 1;
    // The lower half counts up from start and the upper half counts down from the last element, so
    // rounding errors do not pile up at one end. An even number of intervals has a middle element
    // that both halves reach, and it is set to the mean of the ends: 3 for 1:5.
    for (size_t k = 0; k <= intervals / 2; ++k) {
        v[k] = start + static_cast<double>(k) * d;
        v[intervals - k] = c - static_cast<double>(k) * d;
    }
    if (intervals % 2 == 0) v[intervals / 2] = (start + c) / 2;
    budget.check(1, count, pos);
    MxPtr out = createValueArray(cls, 1, count, false, pos);
    for (size_t k = 0; k < count; ++k) {
        Element e;
        e.re = v[k];
        writeElement(out.get(), k, e, pos);
    }
    return out;
}

// Element k of the result is element from[k] of src. `from` must hold m * n valid zero-based
// indices, as they are not checked here, and an index may occur more than once.
MxPtr gather(const mxArray* src, const std::vector<size_t>& from, size_t m, size_t n, size_t pos) {
    const mxClassID id = mxGetClassID(src);
    if (id == mxCELL_CLASS) {
        MxPtr out = checked(mxCreateCellMatrix(m, n), pos);
        // Each slot gets its own deep copy, and release() hands it to the new array, which then
        // owns it. Unset cells come back as null and are left unset in the result.
        for (size_t k = 0; k < from.size(); ++k)
            if (const mxArray* c = mxGetCell(src, from[k])) mxSetCell(out.get(), k, duplicate(c, pos).release());
        return out;
    }
    if (id == mxSTRUCT_CLASS) {
        const int fields = mxGetNumberOfFields(src);
        std::vector<const char*> names;
        for (int f = 0; f < fields; ++f) names.push_back(mxGetFieldNameByNumber(src, f));
        MxPtr out = checked(mxCreateStructMatrix(m, n, fields, names.data()), pos);
        for (size_t k = 0; k < from.size(); ++k)
            for (int f = 0; f < fields; ++f)
                if (const mxArray* v = mxGetFieldByNumber(src, from[k], f))
                    mxSetFieldByNumber(out.get(), k, f, duplicate(v, pos).release());
        return out;
    }
    MxPtr out = createValueArray(id, m, n, mxIsComplex(src), pos);
    // Copies raw bytes, so values keep their class and exact bits, 64-bit integers included. The
    // real and imaginary parts are separate blocks and are copied with the same indices; real
    // arrays have no second block.
    const size_t size = mxGetElementSize(src);
    const auto* re = static_cast<const std::byte*>(mxGetData(src));
    auto* dre = static_cast<std::byte*>(mxGetData(out.get()));
    const auto* im = static_cast<const std::byte*>(mxGetImagData(src));
    auto* dim = static_cast<std::byte*>(mxGetImagData(out.get()));
    for (size_t k = 0; k < from.size(); ++k) {
        std::memcpy(dre + k * size, re + from[k] * size, size);
        if (im != nullptr) std::memcpy(dim + k * size, im + from[k] * size, size);
    }
    return out;
}

}  // namespace sfhost::values
