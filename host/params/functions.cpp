// The function table. Each entry: the name, the argument counts, and the function, which
// follows the language's argument forms and result class.

#include "functions.hpp"

#include <algorithm>
#include <charconv>
#include <complex>
#include <cstdio>
#include <functional>

#include "operators.hpp"

namespace sfhost::values {
namespace {

// The index is not checked. Functions read argument k outright where their table entry requires
// it, and test c.args.size() first where it is optional.
const mxArray* arg(const Call& c, size_t k) { return c.args[k]; }
// The position of argument k in the expression, for error messages. The position list may be
// shorter than the argument list, so a missing entry falls back to the position of the call
// itself.
size_t argPos(const Call& c, size_t k) { return k < c.positions.size() ? c.positions[k] : c.pos; }

// Text is a char array of at most one row, so an empty char array passes and a char matrix of two
// or more rows does not.
bool isText(const mxArray* a) { return mxIsChar(a) && (mxGetM(a) <= 1); }

// Reads argument k as one real number. An empty value, a vector or a complex value is an error at
// that argument's position, and `what` is the subject of the message.
double scalarArg(const Call& c, size_t k, const char* what) {
    const mxArray* a = arg(c, k);
    if (!isValueClass(mxGetClassID(a)) || mxGetNumberOfElements(a) != 1 || mxIsComplex(a))
        throw errorAt(std::string(what) + " must be a real scalar", argPos(c, k));
    return realAt(a, 0);
}

// A size argument: a whole number; negative sizes count as 0.
size_t sizeValue(double x, size_t pos) {
    // A fraction such as 2.5 fails here, while both infinities equal their own floor and pass on
    // to the tests below: -Inf counts as 0 and Inf is too large.
    if (std::isnan(x) || x != std::floor(x)) throw errorAt("a size must be a whole number", pos);
    if (x <= 0) return 0;
    // The bound lies just under 2^53, so an accepted size is held exactly by a double and the cast
    // to size_t is well defined.
    if (x > 9.0e15) throw errorAt("a size is too large", pos);
    return static_cast<size_t>(x);
}

// The size arguments of zeros/ones/...: (), (n), (m, n), ([m n]), with a class name last.
struct Shape {
    // With no size arguments the defaults stand, which is how a bare `ones` or `pi` becomes a
    // 1-by-1 value.
    size_t m = 1, n = 1;
    // Empty when no class name was given, so that the caller can choose its own default or refuse
    // a name.
    std::optional<mxClassID> cls;
};

// Takes a trailing class name off first, then gathers the sizes into one list, so that (2, 3) and
// ([2 3]) end up the same. For example, (3, 'int8') leaves the list {3}, which is doubled to
// 3-by-3 with class int8.
Shape shapeArgs(const Call& c) {
    Shape s;
    size_t count = c.args.size();
    if (count > 0 && isText(arg(c, count - 1))) {
        const std::string name = toUtf8(arg(c, count - 1));
        s.cls = castClass(name);
        // The char class is refused by hand even where castClass knows it, because these functions
        // fill arrays with numbers.
        if (!s.cls || *s.cls == mxCHAR_CLASS) throw errorAt("unknown class name " + quote(name), argPos(c, count - 1));
        --count;
    }
    std::vector<double> dims;
    for (size_t k = 0; k < count; ++k) {
        const mxArray* a = arg(c, k);
        requireValue(a, "a size", argPos(c, k));
        // A lone argument with more than one element is a size vector. Next to other size
        // arguments the same vector is an error, since there a size must be a scalar.
        if (count == 1 && mxGetNumberOfElements(a) != 1) {
            dims = realValues(a);
        } else {
            if (mxGetNumberOfElements(a) != 1) throw errorAt("a size must be a scalar", argPos(c, k));
            dims.push_back(realAt(a, 0));
        }
    }
    // A single size means a square: (4) becomes 4-by-4.
    if (dims.size() == 1) dims.push_back(dims.front());
    // Sizes past the second are accepted while they are 1, so [2 3 1] is 2-by-3 and [2 3 4] is an
    // error.
    for (size_t k = 2; k < dims.size(); ++k)
        if (sizeValue(dims[k], c.pos) != 1) throw errorAt("only two-dimensional values are supported", c.pos);
    if (dims.size() >= 2) {
        s.m = sizeValue(dims[0], c.pos);
        s.n = sizeValue(dims[1], c.pos);
    }
    return s;
}

// Shared by the constant functions. The budget is consulted before the array is created, so an
// oversized request fails without allocating it.
MxPtr filled(const Call& c, double value, mxClassID defaultClass) {
    const Shape s = shapeArgs(c);
    const mxClassID cls = s.cls.value_or(defaultClass);
    c.budget.check(s.m, s.n, c.pos);
    MxPtr out = createValueArray(cls, s.m, s.n, false, c.pos);
    // Zero is not written, so zeros and false rely on createValueArray handing out zeroed
    // elements. NaN compares unequal to 0 and therefore does get written.
    if (value != 0.0) {
        Element e;
        e.re = value;
        for (size_t i = 0; i < s.m * s.n; ++i) writeElement(out.get(), i, e, c.pos);
    }
    return out;
}

MxPtr fnZeros(const Call& c) { return filled(c, 0.0, mxDOUBLE_CLASS); }
MxPtr fnOnes(const Call& c) { return filled(c, 1.0, mxDOUBLE_CLASS); }
MxPtr fnTrue(const Call& c) { return filled(c, 1.0, mxLOGICAL_CLASS); }
MxPtr fnFalse(const Call& c) { return filled(c, 0.0, mxLOGICAL_CLASS); }
MxPtr fnNaN(const Call& c) {
    Shape s = shapeArgs(c);
    // Integer classes cannot hold NaN. Just a named class needs the test, because the default
    // passed to filled is double; filled then reads the same arguments again.
    if (s.cls && !isFloatClass(*s.cls)) throw errorAt("NaN is double or single only", c.pos);
    return filled(c, std::numeric_limits<double>::quiet_NaN(), mxDOUBLE_CLASS);
}
MxPtr fnInf(const Call& c) {
    Shape s = shapeArgs(c);
    // The same rule as for NaN: without this test an integer class would receive an infinity it
    // cannot represent.
    if (s.cls && !isFloatClass(*s.cls)) throw errorAt("Inf is double or single only", c.pos);
    return filled(c, std::numeric_limits<double>::infinity(), mxDOUBLE_CLASS);
}
MxPtr fnPi(const Call& c) { return filled(c, 3.14159265358979323846, mxDOUBLE_CLASS); }

MxPtr fnEye(const Call& c) {
    const Shape s = shapeArgs(c);
    c.budget.check(s.m, s.n, c.pos);
    MxPtr out = createValueArray(s.cls.value_or(mxDOUBLE_CLASS), s.m, s.n, false, c.pos);
    Element one;
    one.re = 1.0;
    // Storage is column by column, so diagonal element i sits at i + i * m. For 2-by-3 these are
    // offsets 0 and 3, and the shorter side ends the diagonal.
    for (size_t i = 0; i < std::min(s.m, s.n); ++i) writeElement(out.get(), i + i * s.m, one, c.pos);
    return out;
}

MxPtr fnImaginary(const Call& c) {
    MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, 1, true, c.pos);
    // Just the imaginary part is written; the real part keeps the zero it was created with, which
    // makes the value 0 + 1i.
    store<double>(mxGetImagData(out.get()), 0, 1.0);
    return out;
}

// The class meant by an optional first argument: a text names it, and another value lends its own
// class, so intmax(int8(5)) is answered for int8. Nothing is returned without an argument, and the
// caller supplies the default.
std::optional<mxClassID> classArg(const Call& c) {
    if (c.args.empty()) return std::nullopt;
    if (!isText(arg(c, 0))) return mxGetClassID(arg(c, 0));
    const std::string name = toUtf8(arg(c, 0));
    const auto cls = castClass(name);
    if (!cls) throw errorAt("unknown class name " + quote(name), argPos(c, 0));
    return cls;
}

MxPtr fnEps(const Call& c) {
    // A text argument names a class and is handled further down; another value asks for the
    // spacing at its elements.
    if (!c.args.empty() && !isText(arg(c, 0))) {
        // eps(x): the distance from |x| to the next larger number of x's class.
        const mxArray* x = arg(c, 0);
        requireValue(x, "eps", c.pos);
        // The spacing depends on the class: eps(1) is 2^-52, while eps(single(1)) is 2^-23.
        const bool single = mxIsSingle(x);
        MxPtr out = createValueArray(single ? mxSINGLE_CLASS : mxDOUBLE_CLASS, mxGetM(x), mxGetN(x), false, c.pos);
        for (size_t i = 0; i < mxGetNumberOfElements(x); ++i) {
            const double v = std::fabs(realAt(x, i));
            Element e;
            // Infinity and NaN have no next larger number, so the answer for them is NaN.
            if (!std::isfinite(v)) e.re = std::numeric_limits<double>::quiet_NaN();
            else if (single) e.re = std::nextafter(static_cast<float>(v), std::numeric_limits<float>::infinity()) - static_cast<float>(v);
            else e.re = std::nextafter(v, std::numeric_limits<double>::infinity()) - v;
            writeElement(out.get(), i, e, c.pos);
        }
        return out;
    }
    const auto cls = classArg(c).value_or(mxDOUBLE_CLASS);
    // The float constant passes through a double scalar without loss, since a double holds every
    // float value exactly.
    if (cls == mxSINGLE_CLASS) return castTo(scalar(std::numeric_limits<float>::epsilon(), c.pos).get(), cls, c.pos);
    if (cls != mxDOUBLE_CLASS) throw errorAt("eps takes 'double' or 'single'", c.pos);
    return scalar(std::numeric_limits<double>::epsilon(), c.pos);
}

// Common part of realmax and realmin. The caller gives the limit for both classes and the optional
// argument selects one, double by default; an integer class is an error.
MxPtr floatLimit(const Call& c, double d, float f) {
    const auto cls = classArg(c).value_or(mxDOUBLE_CLASS);
    if (cls == mxSINGLE_CLASS) return castTo(scalar(f, c.pos).get(), cls, c.pos);
    if (cls != mxDOUBLE_CLASS) throw errorAt("takes 'double' or 'single'", c.pos);
    return scalar(d, c.pos);
}
MxPtr fnRealmax(const Call& c) { return floatLimit(c, std::numeric_limits<double>::max(), std::numeric_limits<float>::max()); }
MxPtr fnRealmin(const Call& c) { return floatLimit(c, std::numeric_limits<double>::min(), std::numeric_limits<float>::min()); }

// Writes the extreme 64-bit value and lets the element writer narrow it, so no table of limits per
// class is needed. For int8 the maximum goes in as 2^63 - 1 and comes out as 127. The default
// class is int32.
MxPtr intLimit(const Call& c, bool max) {
    const auto cls = classArg(c).value_or(mxINT32_CLASS);
    if (!isIntegerClass(cls)) throw errorAt("intmax and intmin take an integer class name", c.pos);
    MxPtr out = createValueArray(cls, 1, 1, false, c.pos);
    Element e;
    // Signedness decides which member of Element carries the value: the uint64 maximum does not
    // fit in an int64_t, and the unsigned minimum is 0 rather than a negative number.
    const bool isSigned = cls == mxINT8_CLASS || cls == mxINT16_CLASS || cls == mxINT32_CLASS || cls == mxINT64_CLASS;
    if (isSigned) {
        e.kind = Element::Kind::Signed;
        e.s = max ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    } else {
        e.kind = Element::Kind::Unsigned;
        e.u = max ? std::numeric_limits<uint64_t>::max() : 0;
    }
    writeElement(out.get(), 0, e, c.pos);  // saturates to the class
    return out;
}
MxPtr fnIntmax(const Call& c) { return intLimit(c, true); }
MxPtr fnIntmin(const Call& c) { return intLimit(c, false); }

// ---- element-wise math -----------------------------------------------------------------------

enum class Keep { Class, FloatOnly };

// Applies f to the elements and keeps the class of x, except that char and logical inputs give
// double. Elements held as signed or unsigned integers bypass f, so large 64-bit values are not
// rounded by a trip through double; abs and sign get their own integer branches for that reason.
MxPtr mapReal(const Call& c, Keep keep, const std::function<double(double)>& f, const char* name) {
    const mxArray* x = arg(c, 0);
    requireValue(x, quote(name), c.pos);
    if (mxIsComplex(x)) throw errorAt(quote(name) + " of complex values is not supported", c.pos);
    mxClassID cls = mxGetClassID(x);
    if (cls == mxCHAR_CLASS || cls == mxLOGICAL_CLASS) cls = mxDOUBLE_CLASS;
    if (keep == Keep::FloatOnly && isIntegerClass(cls))
        throw errorAt(quote(name) + " is not defined for " + mxGetClassName(x) + " values", c.pos);
    MxPtr out = createValueArray(cls, mxGetM(x), mxGetN(x), false, c.pos);
    for (size_t i = 0; i < mxGetNumberOfElements(x); ++i) {
        Element e = readElement(x, i);
        // For floor, ceil, round and fix an integer element is already its own result, so it falls
        // through both branches below and is written back unchanged.
        if (e.kind == Element::Kind::Real) {
            e.re = f(e.re);
        } else if (std::string_view(name) == "abs" && e.kind == Element::Kind::Signed) {
            // The smallest int64 has no positive counterpart, so it becomes the largest int64, and
            // calling llabs on it would be undefined. In a narrower class the writer saturates:
            // int8 -128 becomes 128 here and is stored as 127.
            e.s = e.s == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : std::llabs(e.s);
        } else if (std::string_view(name) == "sign") {
            // The element is reset so that it counts as a real number and not as an integer. Going
            // through double is harmless for sign, because rounding a non-zero integer never
            // yields zero or flips its sign.
            e = Element{};
            e.re = f(readElement(x, i).asDouble());
        }
        writeElement(out.get(), i, e, c.pos);
    }
    return out;
}

// sqrt and log of negative values are complex.
MxPtr mapComplexCapable(const Call& c, const char* name, double (*real)(double),
                        std::complex<double> (*complex)(const std::complex<double>&), bool (*needsComplex)(double)) {
    const mxArray* x = arg(c, 0);
    requireValue(x, quote(name), c.pos);
    if (isIntegerClass(mxGetClassID(x)))
        throw errorAt(quote(name) + " is not defined for " + mxGetClassName(x) + " values", c.pos);
    // Char and logical inputs are computed as double; single stays single.
    const mxClassID cls = mxIsSingle(x) ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
    const size_t n = mxGetNumberOfElements(x);
    bool isComplex = mxIsComplex(x);
    // One element that needs the complex form makes the whole result complex, because an array has
    // an imaginary part for all its elements or for none. sqrt([4 -1]) therefore takes the complex
    // path for 4 as well. The scan is skipped when x is complex already.
    for (size_t i = 0; i < n && !isComplex; ++i) isComplex = needsComplex(realAt(x, i));
    MxPtr out = createValueArray(cls, mxGetM(x), mxGetN(x), isComplex, c.pos);
    for (size_t i = 0; i < n; ++i) {
        Element e = readElement(x, i);
        if (isComplex) {
            // For a real input the imaginary part is zero here, so both kinds of input share this
            // call.
            const std::complex<double> v = complex({e.asDouble(), e.im});
            e = Element{};
            e.re = v.real();
            e.im = v.imag();
        } else {
            e.re = real(e.asDouble());
        }
        writeElement(out.get(), i, e, c.pos);
    }
    return dropZeroImaginary(std::move(out), c.pos);
}

bool negative(double x) { return x < 0; }
// For functions such as exp that stay real for real input, so that just a complex argument selects
// the complex path.
bool never(double) { return false; }
// These small wrappers give mapComplexCapable plain function pointers with one exact signature;
// the standard functions are overloaded and do not offer one.
std::complex<double> csqrt(const std::complex<double>& z) { return std::sqrt(z); }
std::complex<double> cexp(const std::complex<double>& z) { return std::exp(z); }
std::complex<double> clog(const std::complex<double>& z) { return std::log(z); }
// The standard library has no complex log2, so it is built from the natural logarithm.
std::complex<double> clog2(const std::complex<double>& z) { return std::log(z) / std::log(2.0); }
std::complex<double> clog10(const std::complex<double>& z) { return std::log10(z); }
double rsqrt(double x) { return std::sqrt(x); }
double rexp(double x) { return std::exp(x); }
double rlog(double x) { return std::log(x); }
double rlog2(double x) { return std::log2(x); }
double rlog10(double x) { return std::log10(x); }

MxPtr fnSqrt(const Call& c) { return mapComplexCapable(c, "sqrt", rsqrt, csqrt, negative); }
MxPtr fnExp(const Call& c) { return mapComplexCapable(c, "exp", rexp, cexp, never); }
MxPtr fnLog(const Call& c) { return mapComplexCapable(c, "log", rlog, clog, negative); }
MxPtr fnLog2(const Call& c) { return mapComplexCapable(c, "log2", rlog2, clog2, negative); }
MxPtr fnLog10(const Call& c) { return mapComplexCapable(c, "log10", rlog10, clog10, negative); }

// Complex input is handled here because mapReal refuses it. The result is real: abs(3+4i) is 5.
MxPtr fnAbs(const Call& c) {
    const mxArray* x = arg(c, 0);
    if (mxIsComplex(x)) {
        MxPtr out = createValueArray(mxIsSingle(x) ? mxSINGLE_CLASS : mxDOUBLE_CLASS, mxGetM(x), mxGetN(x), false, c.pos);
        for (size_t i = 0; i < mxGetNumberOfElements(x); ++i) {
            const Element e = readElement(x, i);
            Element r;
            // hypot avoids the overflow or underflow that squaring very large or very small parts
            // would cause.
            r.re = std::hypot(e.re, e.im);
            writeElement(out.get(), i, r, c.pos);
        }
        return out;
    }
    return mapReal(c, Keep::Class, [](double v) { return std::fabs(v); }, "abs");
}
MxPtr fnSign(const Call& c) {
    // NaN is passed through, since it would fail both comparisons and otherwise come out as 0.
    return mapReal(c, Keep::Class, [](double v) { return std::isnan(v) ? v : v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }, "sign");
}
MxPtr fnFloor(const Call& c) { return mapReal(c, Keep::Class, [](double v) { return std::floor(v); }, "floor"); }
MxPtr fnCeil(const Call& c) { return mapReal(c, Keep::Class, [](double v) { return std::ceil(v); }, "ceil"); }
// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
MxPtr fnRound(const Call& c) { return mapReal(c, Keep::Class, [](double v) { return std::round(v); }, "round"); }
MxPtr fnFix(const Call& c) { return mapReal(c, Keep::Class, [](double v) { return std::trunc(v); }, "fix"); }

// mod and rem: element-wise with the arithmetic class rules (through a - b.*fix(a./b)).
MxPtr modRem(const Call& c, bool isMod) {
    const mxArray* a = arg(c, 0);
    const mxArray* b = arg(c, 1);
    // The subtraction is run for its checks and its array: it rejects operands that do not fit and
    // yields the right size and class. Its values are then overwritten one by one.
    MxPtr shape = binaryOp(Op::Sub, a, b, c.pos, c.budget);  // size and class of the result
    if (mxIsComplex(a) || mxIsComplex(b)) throw errorAt(std::string(isMod ? "mod" : "rem") + " needs real values", c.pos);
    const size_t m = mxGetM(shape.get()), n = mxGetN(shape.get());
    const size_t am = mxGetM(a), an = mxGetN(a), bm = mxGetM(b), bn = mxGetN(b);
    const bool integer = isIntegerClass(mxGetClassID(shape.get()));
    const mxClassID cls = mxGetClassID(shape.get());
    for (size_t col = 0; col < n; ++col)
        for (size_t row = 0; row < m; ++row) {
            // A side of length 1 stays at index 0 and is thus repeated along the other operand.
            // With a 3-by-1 and b 1-by-2 the result is 3-by-2, where a is indexed by row and b by
            // column. For an integer result both operands are first brought into that class.
            const double x = inClass(realAt(a, (am == 1 ? 0 : row) + (an == 1 ? 0 : col) * am), integer ? cls : mxDOUBLE_CLASS);
            const double y = inClass(realAt(b, (bm == 1 ? 0 : row) + (bn == 1 ? 0 : col) * bm), integer ? cls : mxDOUBLE_CLASS);
            double r;
            // Division by zero is settled before fmod: mod(5, 0) is 5, and rem(5, 0) is NaN, or 0
            // in an integer class, which has no NaN.
            if (y == 0.0) {
                r = isMod ? x : integer ? 0.0 : std::numeric_limits<double>::quiet_NaN();
            } else if (!std::isfinite(x) || std::isnan(y)) {
                r = std::numeric_limits<double>::quiet_NaN();
            } else if (std::isinf(y)) {
                // With a finite x and an infinite y, rem gives x. So does mod when x is zero or
                // the signs agree; otherwise mod gives y, so mod(-5, Inf) is Inf.
                r = isMod ? (x == 0 || (x > 0) == (y > 0) ? x : y) : x;
            } else {
                r = std::fmod(x, y);
                // fmod takes the sign of x, while mod takes the sign of y. For x = -7 and y = 3,
                // fmod gives -1, which rem keeps and mod shifts to 2. An exact multiple must not
                // be shifted, or mod(-6, 3) would become 3.
                if (isMod && r != 0.0 && ((r < 0) != (y < 0))) r += y;
            }
            Element e;
            e.re = r;
            writeElement(shape.get(), row + col * m, e, c.pos);
        }
    return shape;
}
MxPtr fnMod(const Call& c) { return modRem(c, true); }
MxPtr fnRem(const Call& c) { return modRem(c, false); }

// ---- reductions ------------------------------------------------------------------------------

// The dimension a reduction works along: the one given, else the first that is not 1.
size_t reduceDim(const Call& c, const mxArray* x, size_t dimArg) {
    // dimArg is the zero-based place of the dimension among the arguments: 1 for sum(x, dim), 2
    // for max(x, [], dim).
    if (c.args.size() > dimArg) {
        const double d = scalarArg(c, dimArg, "the dimension");
        if (d != 1.0 && d != 2.0) {
            // 3 stands for any dimension past the second. Values are two-dimensional, so there is
            // nothing to combine along it.
            if (d >= 3 && d == std::floor(d)) return 3;
            throw errorAt("the dimension must be a positive whole number", argPos(c, dimArg));
        }
        return static_cast<size_t>(d);
    }
    // A row vector is reduced along its columns; anything else is reduced down its rows, giving
    // one result per column.
    return mxGetM(x) != 1 ? 1 : 2;
}

// Selects the start value, the result class and the step of the shared loop in reduce.
enum class Reduce { Sum, Prod, CumSum, Any, All, Min, Max };

// One loop serves all the reductions: it walks `count` lines of `length` elements, accumulates in
// re and im, and stores one result per line, or one per element for cumsum. dimArg is passed on to
// reduceDim.
MxPtr reduce(const Call& c, Reduce kind, size_t dimArg) {
    const mxArray* x = arg(c, 0);
    requireValue(x, "the function", c.pos);
    size_t dim = reduceDim(c, x, dimArg);
    // sum([]) is 0 and prod([]) is 1: a 0-by-0 input reduces along the first dimension.
    if (c.args.size() <= dimArg && isZeroByZero(x)) dim = 1;
    const size_t m = mxGetM(x), n = mxGetN(x);
    const bool logical = kind == Reduce::Any || kind == Reduce::All;
    mxClassID cls = mxGetClassID(x);
    // any and all answer in logical. Sums and products of char or logical values are computed as
    // double, so that sum([true true]) can be 2. min and max pick an existing element and so keep
    // its class.
    if (logical) cls = mxLOGICAL_CLASS;
    else if ((kind != Reduce::Min && kind != Reduce::Max) && (cls == mxCHAR_CLASS || cls == mxLOGICAL_CLASS)) cls = mxDOUBLE_CLASS;
    if (dim == 3) {
        // Along a dimension of length 1 each element is its own minimum, maximum or running sum,
        // so a copy is the answer.
        if (kind == Reduce::Min || kind == Reduce::Max || kind == Reduce::CumSum) return castTo(x, cls, c.pos);
        MxPtr out = createValueArray(cls, m, n, mxIsComplex(x) && !logical, c.pos);
        for (size_t i = 0; i < m * n; ++i) {
            Element e = readElement(x, i);
            // any and all still have to turn the element into 0 or 1; a non-zero imaginary part
            // alone makes it true.
            if (logical) { e = Element{}; e.re = (readElement(x, i).asDouble() != 0.0 || readElement(x, i).im != 0.0) ? 1 : 0; }
            writeElement(out.get(), i, e, c.pos);
        }
        return out;
    }
    const size_t length = dim == 1 ? m : n;     // along
    const size_t count = dim == 1 ? n : m;      // how many reductions
    const bool cumulative = kind == Reduce::CumSum;
    const size_t rm = cumulative ? m : dim == 1 ? (m == 0 && n == 0 ? 1 : 1) : m;
    const size_t rn = cumulative ? n : dim == 1 ? n : 1;
    const bool minmax = kind == Reduce::Min || kind == Reduce::Max;
    // With no elements to choose from there is no neutral answer, unlike the 0 of a sum, so the
    // result is empty: max(zeros(0,3)) is 0-by-3.
    if (minmax && length == 0) return createValueArray(cls, dim == 1 ? 0 : m, dim == 1 ? n : 0, false, c.pos);
    const bool complex = mxIsComplex(x) && !logical && !minmax;
    MxPtr out = createValueArray(cls, rm, dim == 1 && m == 0 && n == 0 ? 1 : rn, complex, c.pos);
    for (size_t k = 0; k < count || (count == 0 && k == 0 && m == 0 && n == 0); ++k) {
        // The start values are the neutral ones: 1 for prod and all, 0 for the others. A line
        // without elements returns them as they are, so sum(zeros(0,3)) is [0 0 0] and all over
        // the same value is true three times.
        double re = kind == Reduce::Prod || kind == Reduce::All ? 1.0 : 0.0, im = 0.0;
        bool have = false;
        for (size_t t = 0; t < length; ++t) {
            // Elements are stored by column, so neighbours down a column are 1 apart and
            // neighbours along a row are m apart. In a 2-by-3 value, row 1 (counting from 0) is
            // read at offsets 1, 3 and 5.
            const size_t idx = dim == 1 ? t + k * m : k + t * m;
            const Element e = readElement(x, idx);
            const double v = e.asDouble();
            switch (kind) {
                case Reduce::Sum:
                case Reduce::CumSum: re += v; im += e.im; break;
                case Reduce::Prod: {
                    // Complex multiplication. The new real part waits in nr because the imaginary
                    // part still needs the old one.
                    const double nr = re * v - im * e.im;
                    im = re * e.im + im * v;
                    re = nr;
                    break;
                }
                // Once 1, the result stays 1, and for all, once 0, it stays 0. No early exit is
                // taken.
                case Reduce::Any: re = (re != 0.0 || v != 0.0 || e.im != 0.0) ? 1 : 0; break;
                case Reduce::All: re = (re != 0.0 && (v != 0.0 || e.im != 0.0)) ? 1 : 0; break;
                case Reduce::Min:
                case Reduce::Max:
                    // NaN is passed over, so max([NaN 2 5]) is 5. The break leaves just the switch
                    // and the loop goes on.
                    if (std::isnan(v)) break;
                    // The first number is taken whatever re holds; without `have`, the start value
                    // 0 would win max([-3 -2]).
                    if (!have || (kind == Reduce::Min ? v < re : v > re)) re = v;
                    have = true;
                    break;
            }
            // cumsum stores the running total at the place of the element just added: [1 2 3]
            // becomes [1 3 6].
            if (cumulative) {
                Element r;
                r.re = re;
                r.im = im;
                writeElement(out.get(), idx, r, c.pos);
            }
        }
        // Reached when the line held nothing but NaN; the start value 0 must not pass for a
        // result.
        if (minmax && !have) re = std::numeric_limits<double>::quiet_NaN();
        if (!cumulative) {
            Element r;
            r.re = re;
            r.im = im;
            writeElement(out.get(), k, r, c.pos);
        }
        if (count == 0) break;
    }
    // Imaginary parts can cancel, as in sum([1+2i 1-2i]), which is 2, so a complex result is
    // offered for reduction to a real one.
    return complex ? dropZeroImaginary(std::move(out), c.pos) : std::move(out);
}

MxPtr fnSum(const Call& c) { return reduce(c, Reduce::Sum, 1); }
MxPtr fnProd(const Call& c) { return reduce(c, Reduce::Prod, 1); }
MxPtr fnCumsum(const Call& c) { return reduce(c, Reduce::CumSum, 1); }
MxPtr fnAny(const Call& c) { return reduce(c, Reduce::Any, 1); }
MxPtr fnAll(const Call& c) { return reduce(c, Reduce::All, 1); }

// Separates the three call forms: max(x) reduces, max(x, [], dim) reduces along dim, and max(a, b)
// compares element by element.
MxPtr minMax(const Call& c, bool isMin) {
    if (c.args.size() == 1) return reduce(c, isMin ? Reduce::Min : Reduce::Max, 2);
    if (c.args.size() == 3) {
        // A dimension comes third because a second argument on its own is another operand. The []
        // keeps the forms apart, so max(a, b, 1) is an error.
        if (!mxIsEmpty(arg(c, 1))) throw errorAt("the second argument must be [] when a dimension is given", argPos(c, 1));
        return reduce(c, isMin ? Reduce::Min : Reduce::Max, 2);
    }
    // Element-wise of two: the arithmetic class and size rules; NaN loses.
    const mxArray* a = arg(c, 0);
    const mxArray* b = arg(c, 1);
    // As in modRem, the difference supplies the size and class of the result and rejects operands
    // that do not fit; its values are replaced below.
    MxPtr out = binaryOp(Op::Sub, a, b, c.pos, c.budget);
    const size_t m = mxGetM(out.get()), n = mxGetN(out.get());
    const size_t am = mxGetM(a), an = mxGetN(a), bm = mxGetM(b), bn = mxGetN(b);
    for (size_t col = 0; col < n; ++col)
        for (size_t row = 0; row < m; ++row) {
            const double x = realAt(a, (am == 1 ? 0 : row) + (an == 1 ? 0 : col) * am);
            const double y = realAt(b, (bm == 1 ? 0 : row) + (bn == 1 ? 0 : col) * bm);
            Element e;
            // If one operand is NaN the other is taken, so NaN comes out just when both are NaN.
            e.re = std::isnan(x) ? y : std::isnan(y) ? x : isMin ? std::min(x, y) : std::max(x, y);
            writeElement(out.get(), row + col * m, e, c.pos);
        }
    if (mxIsComplex(out.get())) throw errorAt("min and max of complex values are not supported", c.pos);
    return out;
}
MxPtr fnMin(const Call& c) { return minMax(c, true); }
MxPtr fnMax(const Call& c) { return minMax(c, false); }

// ---- sizes -----------------------------------------------------------------------------------

MxPtr fnNumel(const Call& c) { return scalar(static_cast<double>(mxGetNumberOfElements(arg(c, 0))), c.pos); }
MxPtr fnLength(const Call& c) {
    const mxArray* x = arg(c, 0);
    const size_t m = mxGetM(x), n = mxGetN(x);
    // The longer side, except that an empty value has length 0: a 0-by-5 value gives 0, not 5.
    return scalar(m == 0 || n == 0 ? 0.0 : static_cast<double>(std::max(m, n)), c.pos);
}
MxPtr fnIsempty(const Call& c) { return logicalScalar(mxIsEmpty(arg(c, 0)), c.pos); }
MxPtr fnSize(const Call& c) {
    const mxArray* x = arg(c, 0);
    const double m = static_cast<double>(mxGetM(x)), n = static_cast<double>(mxGetN(x));
    if (c.args.size() == 2) {
        const double d = scalarArg(c, 1, "the dimension");
        if (d < 1 || d != std::floor(d)) throw errorAt("the dimension must be a positive whole number", argPos(c, 1));
        // Dimensions past the second have size 1, in keeping with values being two-dimensional.
        return scalar(d == 1 ? m : d == 2 ? n : 1.0, c.pos);
    }
    MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, 2, false, c.pos);
    store<double>(mxGetData(out.get()), 0, m);
    store<double>(mxGetData(out.get()), 1, n);
    return out;
}

// ---- rearranging -----------------------------------------------------------------------------

MxPtr fnRepmat(const Call& c) {
    const mxArray* x = arg(c, 0);
    // A call made of the size arguments alone lets shapeArgs read them, so (x, n), (x, m, n) and
    // (x, [m n]) work as they do for zeros.
    Call rest{{c.args.begin() + 1, c.args.end()}, {}, c.pos, c.budget};
    // The positions are shifted along with the arguments so that an error still points at the
    // right one. With a shorter list, argPos falls back to the call's position.
    if (c.positions.size() > 1) rest.positions.assign(c.positions.begin() + 1, c.positions.end());
    const Shape s = shapeArgs(rest);
    const size_t m = mxGetM(x), n = mxGetN(x);
    // The test divides because the product itself could wrap around to a small size and then pass
    // the budget check.
    if (s.m != 0 && m > std::numeric_limits<size_t>::max() / s.m) throw errorAt("value too large", c.pos);
    if (s.n != 0 && n > std::numeric_limits<size_t>::max() / s.n) throw errorAt("value too large", c.pos);
    const size_t rm = m * s.m, rn = n * s.n;
    c.budget.check(rm, rn, c.pos, mxGetClassID(x));
    // from[i] is the offset in x of the element that goes to place i of the result. For repmat([1
    // 2], 2, 2) it is 0 0 1 1 0 0 1 1, read down the columns. An empty x gives an empty result, so
    // the remainders by m and n are not taken with zero.
    std::vector<size_t> from;
    from.reserve(rm * rn);
    for (size_t col = 0; col < rn; ++col)
        for (size_t row = 0; row < rm; ++row) from.push_back(row % m + (col % n) * m);
    return gather(x, from, rm, rn, c.pos);
}

MxPtr fnReshape(const Call& c) {
    const mxArray* x = arg(c, 0);
    const size_t count = mxGetNumberOfElements(x);
    std::vector<double> dims;
    // Two arguments mean a size vector, as in reshape(x, [2 3]); more mean separate sizes, and
    // there one may be left open.
    if (c.args.size() == 2) {
        dims = realValues(arg(c, 1));
    } else {
        for (size_t k = 1; k < c.args.size(); ++k) {
            const mxArray* a = arg(c, k);
            if (mxIsEmpty(a)) dims.push_back(-1);  // [] : the size that fits
            else dims.push_back(scalarArg(c, k, "a size"));
        }
    }
    if (dims.size() < 2) throw errorAt("reshape needs at least two sizes", c.pos);
    size_t known = 1;
    int unknown = -1;
    std::vector<size_t> sizes(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) {
        // -1 is the mark for [] set above. In the vector form nothing is left open, so there a
        // negative entry goes to sizeValue and counts as 0.
        if (dims[k] == -1 && c.args.size() > 2) {
            if (unknown >= 0) throw errorAt("reshape takes at most one [] size", c.pos);
            unknown = static_cast<int>(k);
            continue;
        }
        sizes[k] = sizeValue(dims[k], c.pos);
        known *= sizes[k] == 0 ? 1 : sizes[k];
        // A zero size makes the product zero, and later factors cannot raise it again.
        if (sizes[k] == 0) known = 0;
    }
    if (unknown >= 0) {
        // The open size must come out whole. For 6 elements, reshape(x, [], 2) gives 3 rows, while
        // 4 in place of 2 is an error. The zero test has to come first because the remainder by 0
        // is undefined.
        if (known == 0 || count % known != 0) throw errorAt("reshape: the size does not divide the elements", c.pos);
        sizes[static_cast<size_t>(unknown)] = count / known;
        // With the open size filled in the product equals the count, so the comparison below
        // passes.
        known = count;
    }
    for (size_t k = 2; k < sizes.size(); ++k)
        if (sizes[k] != 1) throw errorAt("only two-dimensional values are supported", c.pos);
    if (known != count)
        throw errorAt("reshape: " + std::to_string(count) + " elements cannot be " + describeSize(sizes[0], sizes[1]),
                      c.pos);
    // Reshaping keeps the stored order, so the source offsets are just 0 to count - 1 and gather
    // makes the copy in the new size.
    std::vector<size_t> from(count);
    for (size_t i = 0; i < count; ++i) from[i] = i;
    return gather(x, from, sizes[0], sizes[1], c.pos);
}

// Builds the source offset for each place of the result, reversing the columns or the rows. For a
// 1-by-3 value flipped by columns the offsets are 2, 1, 0.
MxPtr flip(const Call& c, bool columns) {
    const mxArray* x = arg(c, 0);
    const size_t m = mxGetM(x), n = mxGetN(x);
    std::vector<size_t> from;
    from.reserve(m * n);
    for (size_t col = 0; col < n; ++col)
        for (size_t row = 0; row < m; ++row) from.push_back(columns ? row + (n - 1 - col) * m : (m - 1 - row) + col * m);
    return gather(x, from, m, n, c.pos);
}
MxPtr fnFliplr(const Call& c) { return flip(c, true); }
MxPtr fnFlipud(const Call& c) { return flip(c, false); }

MxPtr fnLinspace(const Call& c) {
    const double a = scalarArg(c, 0, "the start");
    const double b = scalarArg(c, 1, "the end");
    // A fractional count is rounded down, so 3.7 gives 3 elements; without a count there are 100.
    double count = c.args.size() > 2 ? std::floor(scalarArg(c, 2, "the count")) : 100.0;
    // NaN has to be stopped here because it would pass both comparisons below and reach the cast.
    if (std::isnan(count)) throw errorAt("the count must be a number", argPos(c, 2));
    if (count < 1) count = count < 0 ? 0 : count;
    // Checked while the count is still a double, so an infinite or huge count is an error before
    // the cast to size_t.
    if (count > static_cast<double>(c.budget.limits().max_range))
        throw errorAt("linspace has more than the limit of " + std::to_string(c.budget.limits().max_range) + " elements", c.pos);
    const auto n = static_cast<size_t>(count);
    MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, n, false, c.pos);
    for (size_t k = 0; k < n; ++k) {
        // A single element is the end value, which also avoids dividing by n - 1 = 0. For
        // linspace(0, 1, 5), k = 1 gives 0.25.
        const double v = n == 1 ? b : a + (b - a) * static_cast<double>(k) / static_cast<double>(n - 1);
        // The last element is set to b itself, since the computed one could miss it by a rounding
        // error.
        store<double>(mxGetData(out.get()), k, k + 1 == n ? b : v);
    }
    return out;
}

// ---- text ------------------------------------------------------------------------------------

std::string textArg(const Call& c, size_t k, const char* fn) {
    if (!isText(arg(c, k))) throw errorAt(std::string(fn) + " needs text", argPos(c, k));
    return toUtf8(arg(c, k));
}

// Reads digits from left to right, multiplying by the base before adding: 'FF' is 15, then 15 * 16
// + 15 = 255. The sum is a double, so it is exact up to 2^53 and rounded beyond.
MxPtr fromBase(const Call& c, int base, const char* fn) {
    const std::string text = textArg(c, 0, fn);
    double value = 0;
    bool any = false;
    for (const char ch : text) {
        // Blanks are skipped wherever they stand, so 'FF FF' reads as 65535.
        if (ch == ' ') continue;
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        // One test covers characters that are no digit (d is still -1) and digits too large for
        // the base, such as 2 or A in a binary number.
        if (d < 0 || d >= base) throw errorAt(quote(text) + " is not a " + (base == 16 ? "hexadecimal" : "binary") + " number", argPos(c, 0));
        value = value * base + d;
        any = true;
    }
    // Text without a digit gives an empty value rather than 0.
    if (!any) return createValueArray(mxDOUBLE_CLASS, 0, 0, false, c.pos);
    return scalar(value, c.pos);
}
MxPtr fnHex2dec(const Call& c) { return fromBase(c, 16, "hex2dec"); }
MxPtr fnBin2dec(const Call& c) { return fromBase(c, 2, "bin2dec"); }

MxPtr fnDec2hex(const Call& c) {
    const double v = scalarArg(c, 0, "the value");
    // The upper bound is 2^64, so the cast to uint64_t is defined; Inf is caught by it and NaN by
    // the comparison with its own floor.
    if (v < 0 || v != std::floor(v) || v >= 18446744073709551616.0) throw errorAt("dec2hex needs a non-negative whole number", argPos(c, 0));
    auto u = static_cast<uint64_t>(v);
    std::string digits;
    // The lowest digit comes first and is put in front of the others: 26 gives A, then 1A. The
    // body runs once even for zero, so 0 yields '0' and not an empty text.
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[u & 0xF]);
        u >>= 4;
    } while (u != 0);
    if (c.args.size() > 1) {
        const double width = scalarArg(c, 1, "the width");
        // The width is a minimum: dec2hex(10, 4) is '000A', and a longer number is not cut.
        if (width > 64) throw errorAt("dec2hex: width too large", argPos(c, 1));
        while (static_cast<double>(digits.size()) < width) digits.insert(digits.begin(), '0');
    }
    return charRow(std::string_view(digits), c.pos);
}

MxPtr fnChar(const Call& c) {
    const mxArray* x = arg(c, 0);
    if (mxIsCell(x)) {
        // char({'a', 'bcd'}): the texts as rows padded with blanks.
        std::vector<std::u16string> rows;
        size_t width = 0;
        for (size_t i = 0; i < mxGetNumberOfElements(x); ++i) {
            const mxArray* t = mxGetCell(x, i);
            if (t == nullptr || !isText(t)) throw errorAt("char of a cell needs text in every cell", c.pos);
            // The row is counted in 16-bit units, as char data is stored, and the copy takes two
            // bytes for each. An empty text has nothing to copy and may have no data to copy from.
            std::u16string row(mxGetNumberOfElements(t), u' ');
            if (!row.empty()) std::memcpy(row.data(), mxGetData(t), row.size() * 2);
            width = std::max(width, row.size());
            rows.push_back(std::move(row));
        }
        // The width is known just after all cells were read, so the rows are collected first and
        // written here. {'a', 'bcd'} becomes 2-by-3, its first row padded with two blanks.
        MxPtr out = createValueArray(mxCHAR_CLASS, rows.size(), width, false, c.pos);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t k = 0; k < width; ++k)
                store<uint16_t>(mxGetData(out.get()), r + k * rows.size(), k < rows[r].size() ? rows[r][k] : u' ');
        return out;
    }
    // A number becomes the character with that code: char(65) is 'A'.
    return castTo(x, mxCHAR_CLASS, c.pos);
}

std::string formatG(double v, int digits) {
    // NaN and the infinities are spelled by hand because printf writes them in lower case.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

MxPtr fnNum2str(const Call& c) {
    const mxArray* x = arg(c, 0);
    if (mxIsChar(x)) return duplicate(x, c.pos);
    requireValue(x, "num2str", c.pos);
    const size_t n = mxGetNumberOfElements(x);
    if (mxGetM(x) > 1) throw errorAt("num2str of a matrix is not supported", c.pos);
    std::optional<int> precision;
    if (c.args.size() > 1) {
        const double p = scalarArg(c, 1, "the precision");
        if (p < 1 || p > 17) throw errorAt("num2str: precision from 1 to 17", argPos(c, 1));
        precision = static_cast<int>(p);
    }
    // These two choose one format for the whole row. The largest magnitude sets the digits: for pi
    // it is 0 + 5, giving 3.1416, and for [0.5 120.25] it is 2 + 5 = 7. NaN and infinities do not
    // count, so they neither widen the format nor make a row of whole numbers fractional.
    double largest = 0;
    bool whole = true;
    for (size_t i = 0; i < n; ++i) {
        const double v = realAt(x, i);
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
        whole = whole && (!std::isfinite(v) || v == std::floor(v));
    }
    // Whole numbers print as integers; others with four digits after the leading one.
    const int digits = precision.value_or(std::max(1, static_cast<int>(std::floor(std::log10(std::max(largest, 1.0)))) + 5));
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const double v = realAt(x, i);
        // Whole numbers below 1e15 have at most 15 digits, so 17 prints them in full without an
        // exponent. A given precision overrides this: num2str(123456, 3) is 1.23e+05.
        std::string s = whole && !precision && std::fabs(v) < 1e15 ? formatG(v, 17) : formatG(v, digits);
        if (i != 0) out += "  ";
        out += s;
    }
    return charRow(std::string_view(out), c.pos);
}

// Input that is not a number gives NaN instead of an error, whether it is no text at all or text
// that does not parse.
MxPtr fnStr2double(const Call& c) {
    const mxArray* x = arg(c, 0);
    if (!isText(x)) return scalar(std::numeric_limits<double>::quiet_NaN(), c.pos);
    std::string text = toUtf8(x);
    const auto b = text.find_first_not_of(" \t");
    const auto e = text.find_last_not_of(" \t");
    text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    // The lower-case copy serves just to recognise inf and nan in any spelling of case, with or
    // without a sign; the digits are parsed from the original text.
    std::string lower = text;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool neg = !lower.empty() && lower[0] == '-';
    const std::string body = !lower.empty() && (lower[0] == '-' || lower[0] == '+') ? lower.substr(1) : lower;
    if (body == "inf") return scalar(neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity(), c.pos);
    if (body == "nan") return scalar(std::numeric_limits<double>::quiet_NaN(), c.pos);
    // from_chars does not accept a leading plus sign, so it is removed first.
    const std::string digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    double v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The parse must use up the whole text: '12abc' yields 12 and stops early, which counts as
    // failure.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return scalar(std::numeric_limits<double>::quiet_NaN(), c.pos);
    return scalar(v, c.pos);
}

// Sizes have to agree before the contents are compared, as memcmp reads the same number of bytes
// from both. A value that is not char is unequal rather than an error, so strcmp('a', 97) is
// false.
bool sameText(const mxArray* a, const mxArray* b) {
    if (!mxIsChar(a) || !mxIsChar(b) || mxGetM(a) != mxGetM(b) || mxGetN(a) != mxGetN(b)) return false;
    return std::memcmp(mxGetData(a), mxGetData(b), mxGetNumberOfElements(a) * 2) == 0;
}

MxPtr fnStrcmp(const Call& c) {
    const mxArray* a = arg(c, 0);
    const mxArray* b = arg(c, 1);
    if (mxIsCell(a) || mxIsCell(b)) {
        // The result takes the size of the cell argument, of the first one when both are cells.
        const mxArray* cell = mxIsCell(a) ? a : b;
        const mxArray* other = mxIsCell(a) ? b : a;
        MxPtr out = createValueArray(mxLOGICAL_CLASS, mxGetM(cell), mxGetN(cell), false, c.pos);
        for (size_t i = 0; i < mxGetNumberOfElements(cell); ++i) {
            const mxArray* x = mxGetCell(cell, i);
            // A text is compared with every cell, while two cells are paired by index. Where the
            // second has no element left, y is null and the answer is false, as it is for an unset
            // cell.
            const mxArray* y = mxIsCell(other) ? (i < mxGetNumberOfElements(other) ? mxGetCell(other, i) : nullptr) : other;
            static_cast<unsigned char*>(mxGetData(out.get()))[i] = x != nullptr && y != nullptr && sameText(x, y);
        }
        return out;
    }
    return logicalScalar(sameText(a, b), c.pos);
}

// Works on a copy because the argument is const. A value that is not char is returned as an
// unchanged copy.
MxPtr changeCase(const Call& c, bool upper) {
    const mxArray* x = arg(c, 0);
    if (!mxIsChar(x)) return duplicate(x, c.pos);
    MxPtr out = duplicate(x, c.pos);
    for (size_t i = 0; i < mxGetNumberOfElements(x); ++i) {
        uint16_t ch = load<uint16_t>(mxGetData(x), i);
        // Just the letters a to z and A to Z change, by the distance of 32 between the two cases;
        // accented and other letters stay as they are.
        if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<uint16_t>(ch - 32);
        if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<uint16_t>(ch + 32);
        store<uint16_t>(mxGetData(out.get()), i, ch);
    }
    return out;
}
MxPtr fnUpper(const Call& c) { return changeCase(c, true); }
MxPtr fnLower(const Call& c) { return changeCase(c, false); }

// ---- containers ------------------------------------------------------------------------------

std::string fieldName(const Call& c, size_t k) {
    const mxArray* v = arg(c, k);
    if (!mxIsChar(v) || mxGetM(v) != 1) throw errorAt("expected a field name as a quoted string", argPos(c, k));
    const std::string name = toUtf8(v);
    // A name has 1 to 63 bytes in UTF-8. The limit matters before mxCreateStructMatrix is given
    // the names.
    bool valid = !name.empty() && name.size() <= 63;
    for (size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        // The first character must be a letter; digits and underscores may follow. 'a_1' passes,
        // '_a' and '1a' do not, and neither does a name with a letter outside ASCII.
        valid = valid && (letter || (i != 0 && ((ch >= '0' && ch <= '9') || ch == '_')));
    }
    if (!valid) throw errorAt("invalid field name " + quote(name), argPos(c, k));
    return name;
}

// struct() or struct('name', value, ...). A cell value spreads over a struct array of the
// cell's size (a 1-by-1 cell gives its content to a 1-by-1 struct).
MxPtr fnStruct(const Call& c) {
    const size_t count = c.args.size();
    if (count % 2 != 0)
        throw errorAt("struct needs name/value pairs, the value for the last name is missing", argPos(c, count - 1));
    std::vector<std::string> names;
    // Names are at even places and values at odd ones. All names are checked before a value is
    // looked at.
    for (size_t k = 0; k < count; k += 2) {
        names.push_back(fieldName(c, k));
        for (size_t j = 0; j + 1 < names.size(); ++j)
            if (names[j] == names.back()) throw errorAt("duplicate field name " + quote(names.back()), argPos(c, k));
    }
    // The size comes from the cells that do not have exactly one element, and these must agree.
    // struct('a', {1, 2}, 'b', 5) is 1-by-2, with b equal to 5 in both. An empty cell counts too,
    // so struct('a', {}) is an empty struct array with the field a.
    size_t m = 1, n = 1;
    bool sized = false;
    for (size_t k = 1; k < count; k += 2) {
        const mxArray* v = arg(c, k);
        if (!mxIsCell(v) || mxGetNumberOfElements(v) == 1) continue;
        if (sized && (mxGetM(v) != m || mxGetN(v) != n))
            throw errorAt("struct field values are cells of different sizes (" + describeSize(m, n) + " and " +
                              describeSize(v) + ")",
                          argPos(c, k));
        m = mxGetM(v);
        n = mxGetN(v);
        sized = true;
    }
    // The pointers refer to the strings in `names`, which therefore must stay unchanged until the
    // struct has been created.
    std::vector<const char*> cnames;
    for (const std::string& s : names) cnames.push_back(s.c_str());
    MxPtr out = checked(mxCreateStructMatrix(m, n, static_cast<int>(cnames.size()), cnames.data()), c.pos);
    for (size_t f = 0; f < names.size(); ++f) {
        const mxArray* v = arg(c, 2 * f + 1);
        for (size_t e = 0; e < m * n; ++e) {
            const mxArray* content = v;
            // A 1-by-1 cell gives the same content to every element, while a larger one gives
            // element e its own cell.
            if (mxIsCell(v)) content = mxGetCell(v, mxGetNumberOfElements(v) == 1 ? 0 : e);
            // Each element needs its own copy, because a struct array owns its field values and
            // frees them with itself. An unset cell becomes an empty double.
            MxPtr copy = content != nullptr ? duplicate(content, c.pos) : emptyDouble(c.pos);
            // The struct takes ownership here, so the copy is released from its holder; otherwise
            // it would be freed twice.
            mxSetFieldByNumber(out.get(), e, static_cast<int>(f), copy.release());
        }
    }
    return out;
}

MxPtr fnCell(const Call& c) {
    const Shape s = shapeArgs(c);
    if (s.cls) throw errorAt("cell takes sizes only", c.pos);
    c.budget.check(s.m, s.n, c.pos, mxCELL_CLASS);
    MxPtr out = checked(mxCreateCellMatrix(s.m, s.n), c.pos);
    // New cells are null. Each gets its own empty double, owned by the cell array from then on, so
    // reading one gives [] and not a null pointer.
    for (size_t i = 0; i < s.m * s.n; ++i) mxSetCell(out.get(), i, emptyDouble(c.pos).release());
    return out;
}

MxPtr castCall(const Call& c, mxClassID id) { return castTo(arg(c, 0), id, c.pos); }
// The class is a template argument because a table entry holds a function that takes a Call and
// nothing else; one entry per class name selects its instance.
template <mxClassID Id>
MxPtr fnCast(const Call& c) { return castCall(c, Id); }

// The table, in alphabetical order of names for the README's listing. The last field marks
// the functions that take complex integer values.
constexpr Function kFunctions[] = {
    {"Inf", 0, 3, fnInf},
    {"NaN", 0, 3, fnNaN},
    {"abs", 1, 1, fnAbs},
    {"all", 1, 2, fnAll},
    {"any", 1, 2, fnAny},
    {"bin2dec", 1, 1, fnBin2dec},
    {"ceil", 1, 1, fnCeil},
    {"cell", 0, 2, fnCell},
    {"char", 1, 1, fnChar, true},
    {"cumsum", 1, 2, fnCumsum},
    {"dec2hex", 1, 2, fnDec2hex},
    {"double", 1, 1, fnCast<mxDOUBLE_CLASS>, true},
    {"eps", 0, 1, fnEps},
    {"exp", 1, 1, fnExp},
    {"eye", 0, 3, fnEye},
    {"false", 0, 2, fnFalse},
    {"fix", 1, 1, fnFix},
    {"fliplr", 1, 1, fnFliplr, true},
    {"flipud", 1, 1, fnFlipud, true},
    {"floor", 1, 1, fnFloor},
    {"hex2dec", 1, 1, fnHex2dec},
    {"i", 0, 0, fnImaginary},
    {"inf", 0, 3, fnInf},
    {"int16", 1, 1, fnCast<mxINT16_CLASS>, true},
    {"int32", 1, 1, fnCast<mxINT32_CLASS>, true},
    {"int64", 1, 1, fnCast<mxINT64_CLASS>, true},
    {"int8", 1, 1, fnCast<mxINT8_CLASS>, true},
    {"intmax", 0, 1, fnIntmax},
    {"intmin", 0, 1, fnIntmin},
    {"isempty", 1, 1, fnIsempty, true},
    {"j", 0, 0, fnImaginary},
    {"length", 1, 1, fnLength, true},
    {"linspace", 2, 3, fnLinspace},
    {"log", 1, 1, fnLog},
    {"log10", 1, 1, fnLog10},
    {"log2", 1, 1, fnLog2},
    {"logical", 1, 1, fnCast<mxLOGICAL_CLASS>, true},
    {"lower", 1, 1, fnLower},
    {"max", 1, 3, fnMax},
    {"min", 1, 3, fnMin},
    {"mod", 2, 2, fnMod},
    {"nan", 0, 3, fnNaN},
    {"num2str", 1, 2, fnNum2str},
    {"numel", 1, 1, fnNumel, true},
    {"ones", 0, 3, fnOnes},
    {"pi", 0, 0, fnPi},
    {"prod", 1, 2, fnProd},
    {"realmax", 0, 1, fnRealmax},
    {"realmin", 0, 1, fnRealmin},
    {"rem", 2, 2, fnRem},
    {"repmat", 2, 3, fnRepmat, true},
    {"reshape", 2, -1, fnReshape, true},
    {"round", 1, 1, fnRound},
    {"sign", 1, 1, fnSign},
    {"single", 1, 1, fnCast<mxSINGLE_CLASS>, true},
    {"size", 1, 2, fnSize, true},
    {"sqrt", 1, 1, fnSqrt},
    {"str2double", 1, 1, fnStr2double},
    {"strcmp", 2, 2, fnStrcmp},
    {"struct", 0, -1, fnStruct, true},
    {"sum", 1, 2, fnSum},
    {"true", 0, 2, fnTrue},
    {"uint16", 1, 1, fnCast<mxUINT16_CLASS>, true},
    {"uint32", 1, 1, fnCast<mxUINT32_CLASS>, true},
    {"uint64", 1, 1, fnCast<mxUINT64_CLASS>, true},
    {"uint8", 1, 1, fnCast<mxUINT8_CLASS>, true},
    {"upper", 1, 1, fnUpper},
    {"zeros", 0, 3, fnZeros},
};

}  // namespace

// Runs a table entry after one common check: unless the entry is marked for them, complex integer
// arguments are refused at their own position, so the functions need not test for them. The
// argument counts are not compared here, so the caller must have matched them to the entry first.
MxPtr callFunction(const Function& f, const Call& call) {
    if (!f.complexIntegers)
        for (size_t k = 0; k < call.args.size(); ++k)
            if (isComplexInteger(call.args[k]))
                throw errorAt(quote(f.name) + " does not take complex integer values", argPos(call, k));
    return f.impl(call);
}

// Looks the name up by exact, case-sensitive comparison, which is why Inf and inf have separate
// entries. An unknown name gives nullptr; otherwise the pointer leads into the constant table and
// stays valid. The scan does not depend on the order of the entries.
const Function* findFunction(std::string_view name) {
    for (const Function& f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace sfhost::values
