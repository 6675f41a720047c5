// The literal parser for dialog parameter values.
//
// A recursive-descent parser over the text, building arrays through the MEX array library as
// it goes. Supported: real and imaginary numbers, the constants NaN/Inf/pi/eps/true/false,
// quoted char strings, [] matrices with concatenation, {} cells, the numeric and logical casts,
// struct(...), unary and binary + and -, and names looked up in the caller's variables.
//
// Inside [] and {} blanks separate elements, following the usual rule: a + or - with a blank
// before it and none after it starts a new element; otherwise it is a binary operator.
// Nesting is bounded, so no input can exhaust the stack.

#include "param_parser.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace sfhost {
namespace {

using mx::MxPtr;

constexpr int kMaxDepth = 64;

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }
bool isNewlineChar(char c) { return c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isCloser(char c) { return c == ']' || c == '}' || c == ')'; }

bool isIntegerClass(mxClassID id) { return id >= mxINT8_CLASS && id <= mxUINT64_CLASS; }
bool isFloatClass(mxClassID id) { return id == mxDOUBLE_CLASS || id == mxSINGLE_CLASS; }
bool isContainer(mxClassID id) { return id == mxCELL_CLASS || id == mxSTRUCT_CLASS; }
bool isValueClass(mxClassID id) {
    return isFloatClass(id) || isIntegerClass(id) || id == mxLOGICAL_CLASS || id == mxCHAR_CLASS;
}

std::string describeSize(const mxArray* a) {
    return std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a));
}

bool isZeroByZero(const mxArray* a) { return mxGetM(a) == 0 && mxGetN(a) == 0; }

// What stands at `at` in `text`: "'x' at position 3", "byte 0x00 at position 3" or
// "end of input at position 3".
std::string describeAt(std::string_view text, size_t at) {
    std::string what;
    if (at >= text.size()) {
        what = "end of input";
    } else {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            what = std::string("'") + static_cast<char>(c) + "'";
        } else {
            static const char* hex = "0123456789abcdef";
            what = std::string("byte 0x") + hex[c >> 4] + hex[c & 0xF];
        }
    }
    return what + " at position " + std::to_string(at);
}

// An error about a value rather than a character, whose message does not say where: the
// position of the value is added, so that every parse error points into the text.
ParseError errorAt(const std::string& message, size_t at) {
    return ParseError(message + " at position " + std::to_string(at), at);
}

// ---------------------------------------------------------------------------------------------
// Element conversion. An element is read as a double pair, or exactly as a 64-bit integer for
// the integer classes, and written into any class with rounding and saturation.

struct Element {
    enum class Kind { Real, Signed, Unsigned } kind = Kind::Real;
    double re = 0.0;
    double im = 0.0;
    int64_t s = 0;
    uint64_t u = 0;

    double asDouble() const {
        switch (kind) {
            case Kind::Signed: return static_cast<double>(s);
            case Kind::Unsigned: return static_cast<double>(u);
            default: return re;
        }
    }
};

template <typename T>
T load(const void* data, size_t i) {
    T value;
    std::memcpy(&value, static_cast<const std::byte*>(data) + i * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void store(void* data, size_t i, T value) {
    std::memcpy(static_cast<std::byte*>(data) + i * sizeof(T), &value, sizeof(T));
}

Element readElement(const mxArray* a, size_t i) {
    Element e;
    const void* d = mxGetData(a);
    const void* di = mxGetImagData(a);
    switch (mxGetClassID(a)) {
        case mxDOUBLE_CLASS:
            e.re = load<double>(d, i);
            if (di != nullptr) e.im = load<double>(di, i);
            break;
        case mxSINGLE_CLASS:
            e.re = load<float>(d, i);
            if (di != nullptr) e.im = load<float>(di, i);
            break;
        case mxLOGICAL_CLASS: e.re = load<unsigned char>(d, i) != 0 ? 1.0 : 0.0; break;
        case mxCHAR_CLASS: e.re = load<uint16_t>(d, i); break;
        case mxINT8_CLASS: e.kind = Element::Kind::Signed; e.s = load<int8_t>(d, i); break;
        case mxINT16_CLASS: e.kind = Element::Kind::Signed; e.s = load<int16_t>(d, i); break;
        case mxINT32_CLASS: e.kind = Element::Kind::Signed; e.s = load<int32_t>(d, i); break;
        case mxINT64_CLASS: e.kind = Element::Kind::Signed; e.s = load<int64_t>(d, i); break;
        case mxUINT8_CLASS: e.kind = Element::Kind::Unsigned; e.u = load<uint8_t>(d, i); break;
        case mxUINT16_CLASS: e.kind = Element::Kind::Unsigned; e.u = load<uint16_t>(d, i); break;
        case mxUINT32_CLASS: e.kind = Element::Kind::Unsigned; e.u = load<uint32_t>(d, i); break;
        case mxUINT64_CLASS: e.kind = Element::Kind::Unsigned; e.u = load<uint64_t>(d, i); break;
        default: break;
    }
    return e;
}

// Rounds to nearest (halves away from zero) and saturates at T's limits; NaN gives 0. The
// bounds are powers of two, exact as doubles, so every cast below is of an in-range value.
template <typename T>
T roundSaturate(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);  // max + 1
    if (r >= upper) return std::numeric_limits<T>::max();
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (r <= -upper) return std::numeric_limits<T>::min();
    } else {
        if (r <= 0.0) return 0;
    }
    return static_cast<T>(r);
}

template <typename T>
T clampSigned(int64_t v) {
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        if (v > static_cast<int64_t>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        if (v < 0) return 0;
        const auto magnitude = static_cast<uint64_t>(v);
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(magnitude);
    }
}

template <typename T>
T clampUnsigned(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

template <typename T>
T toInteger(const Element& e) {
    switch (e.kind) {
        case Element::Kind::Signed: return clampSigned<T>(e.s);
        case Element::Kind::Unsigned: return clampUnsigned<T>(e.u);
        default: return roundSaturate<T>(e.re);
    }
}

// Double to single. Magnitudes from the midpoint between the largest float and the next power
// of two upwards round to infinity; below it the conversion is in range.
float toSingle(double x) {
    const double overflowFrom = 0x1.ffffffp127;
    if (std::isfinite(x) && std::fabs(x) >= overflowFrom)
        return x > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

// Writes element `e` at index `i` of `dst`, converted to dst's class. Complex parts go only
// into complex destinations; callers rule out complex values for the other classes.
void writeElement(mxArray* dst, size_t i, const Element& e, size_t pos) {
    void* d = mxGetData(dst);
    void* di = mxGetImagData(dst);
    switch (mxGetClassID(dst)) {
        case mxDOUBLE_CLASS:
            store<double>(d, i, e.asDouble());
            if (di != nullptr) store<double>(di, i, e.im);
            break;
        case mxSINGLE_CLASS:
            store<float>(d, i, toSingle(e.asDouble()));
            if (di != nullptr) store<float>(di, i, toSingle(e.im));
            break;
        case mxLOGICAL_CLASS:
            if (e.kind == Element::Kind::Real && std::isnan(e.re))
                throw errorAt("cannot convert NaN to logical", pos);
            store<unsigned char>(d, i, e.asDouble() != 0.0 ? 1 : 0);
            break;
        case mxCHAR_CLASS: store<uint16_t>(d, i, toInteger<uint16_t>(e)); break;
        case mxINT8_CLASS: store<int8_t>(d, i, toInteger<int8_t>(e)); break;
        case mxINT16_CLASS: store<int16_t>(d, i, toInteger<int16_t>(e)); break;
        case mxINT32_CLASS: store<int32_t>(d, i, toInteger<int32_t>(e)); break;
        case mxINT64_CLASS: store<int64_t>(d, i, toInteger<int64_t>(e)); break;
        case mxUINT8_CLASS: store<uint8_t>(d, i, toInteger<uint8_t>(e)); break;
        case mxUINT16_CLASS: store<uint16_t>(d, i, toInteger<uint16_t>(e)); break;
        case mxUINT32_CLASS: store<uint32_t>(d, i, toInteger<uint32_t>(e)); break;
        case mxUINT64_CLASS: store<uint64_t>(d, i, toInteger<uint64_t>(e)); break;
        default: break;
    }
}

MxPtr checked(mxArray* a, size_t pos) {
    if (a == nullptr) throw errorAt("value too large", pos);
    return MxPtr(a);
}

MxPtr createValueArray(mxClassID id, size_t m, size_t n, bool complex, size_t pos) {
    if (id == mxLOGICAL_CLASS) return checked(mxCreateLogicalMatrix(m, n), pos);
    if (id == mxCHAR_CLASS) {
        const mwSize dims[2] = {m, n};
        return checked(mxCreateCharArray(2, dims), pos);
    }
    return checked(mxCreateNumericMatrix(m, n, id, complex ? mxCOMPLEX : mxREAL), pos);
}

MxPtr duplicate(const mxArray* a, size_t pos) { return checked(mxDuplicateArray(a), pos); }

bool anyImaginary(const mxArray* a) {
    if (!mxIsComplex(a)) return false;
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        if (readElement(a, i).im != 0.0) return true;
    return false;
}

// A complex result whose imaginary parts are all zero becomes real.
MxPtr dropZeroImaginary(MxPtr a, size_t pos) {
    if (!mxIsComplex(a.get()) || anyImaginary(a.get())) return a;
    MxPtr out = createValueArray(mxGetClassID(a.get()), mxGetM(a.get()), mxGetN(a.get()), false,
                                 pos);
    for (size_t i = 0; i < mxGetNumberOfElements(a.get()); ++i)
        writeElement(out.get(), i, readElement(a.get(), i), pos);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Casts

struct CastName {
    const char* name;
    mxClassID id;
};

constexpr CastName kCasts[] = {
    {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS},   {"logical", mxLOGICAL_CLASS},
    {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},     {"int16", mxINT16_CLASS},
    {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS},     {"uint32", mxUINT32_CLASS},
    {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS},
};

std::optional<mxClassID> castClass(std::string_view name) {
    for (const CastName& c : kCasts)
        if (name == c.name) return c.id;
    return std::nullopt;
}

MxPtr castTo(const mxArray* a, mxClassID target, size_t pos) {
    const mxClassID from = mxGetClassID(a);
    const char* targetName = nullptr;
    for (const CastName& c : kCasts)
        if (c.id == target) targetName = c.name;
    if (!isValueClass(from))
        throw errorAt(std::string("cannot convert ") + mxGetClassName(a) + " to " + targetName,
                      pos);
    const bool complex = mxIsComplex(a);
    if (complex && !isFloatClass(target))
        throw errorAt(std::string("cannot convert complex values to ") + targetName, pos);
    if (target == mxLOGICAL_CLASS && from == mxCHAR_CLASS)
        throw errorAt("cannot convert char to logical", pos);
    MxPtr out = createValueArray(target, mxGetM(a), mxGetN(a), complex, pos);
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        writeElement(out.get(), i, readElement(a, i), pos);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

// The class of a + or - result: an integer class if either operand has one (two different
// integer classes do not mix), else single if either is single, else double.
mxClassID arithmeticClass(const mxArray* a, const mxArray* b, char op, size_t pos) {
    const mxClassID ca = mxGetClassID(a);
    const mxClassID cb = mxGetClassID(b);
    if (isIntegerClass(ca) && isIntegerClass(cb) && ca != cb)
        throw errorAt(std::string("operator '") + op + "' cannot combine " +
                          mxGetClassName(a) + " and " + mxGetClassName(b),
                      pos);
    if (isIntegerClass(ca)) return ca;
    if (isIntegerClass(cb)) return cb;
    if (ca == mxSINGLE_CLASS || cb == mxSINGLE_CLASS) return mxSINGLE_CLASS;
    return mxDOUBLE_CLASS;
}

void requireOperand(const mxArray* a, char op, size_t pos) {
    if (!isValueClass(mxGetClassID(a)))
        throw errorAt(std::string("operator '") + op + "' needs numeric operands, found " +
                          mxGetClassName(a),
                      pos);
}

MxPtr binary(const mxArray* a, const mxArray* b, char op, size_t pos) {
    requireOperand(a, op, pos);
    requireOperand(b, op, pos);
    const size_t na = mxGetNumberOfElements(a);
    const size_t nb = mxGetNumberOfElements(b);
    const bool sameSize = mxGetM(a) == mxGetM(b) && mxGetN(a) == mxGetN(b);
    if (!sameSize && na != 1 && nb != 1)
        throw errorAt(std::string("operands of '") + op + "' have sizes " + describeSize(a) +
                          " and " + describeSize(b),
                      pos);
    const mxClassID cls = arithmeticClass(a, b, op, pos);
    const bool complex = mxIsComplex(a) || mxIsComplex(b);
    if (complex && isIntegerClass(cls))
        throw errorAt("complex integer values are not supported", pos);
    const mxArray* shape = (sameSize || nb == 1) ? a : b;
    MxPtr out = createValueArray(cls, mxGetM(shape), mxGetN(shape), complex, pos);
    const double sign = op == '-' ? -1.0 : 1.0;
    for (size_t i = 0; i < mxGetNumberOfElements(shape); ++i) {
        const Element x = readElement(a, na == 1 ? 0 : i);
        const Element y = readElement(b, nb == 1 ? 0 : i);
        Element r;
        r.re = x.asDouble() + sign * y.asDouble();
        r.im = x.im + sign * y.im;
        writeElement(out.get(), i, r, pos);
    }
    return dropZeroImaginary(std::move(out), pos);
}

// Unary minus keeps the class (integers saturate); unary plus and minus turn logical and char
// into double.
MxPtr unary(MxPtr a, char op, size_t pos) {
    requireOperand(a.get(), op, pos);
    mxClassID cls = mxGetClassID(a.get());
    if (cls == mxLOGICAL_CLASS || cls == mxCHAR_CLASS) {
        a = castTo(a.get(), mxDOUBLE_CLASS, pos);
        cls = mxDOUBLE_CLASS;
    }
    if (op == '+') return a;
    mxArray* arr = a.get();
    for (size_t i = 0; i < mxGetNumberOfElements(arr); ++i) {
        Element e = readElement(arr, i);
        switch (e.kind) {
            case Element::Kind::Signed:
                e.s = e.s == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                                 : -e.s;
                break;
            case Element::Kind::Unsigned: e.u = 0; break;
            default:
                e.re = -e.re;
                e.im = -e.im;
                break;
        }
        writeElement(arr, i, e, pos);
    }
    return a;
}

// ---------------------------------------------------------------------------------------------
// Concatenation

struct Item {
    MxPtr value;
    size_t pos;
};

// The class of a concatenation: cell or struct when the parts are; else char if any part is
// char, else the leftmost integer class, else single if any, else logical if all are, else
// double. Complex if any part is.
struct ConcatClass {
    mxClassID id;
    bool complex;
};

const mxArray* firstStruct(const std::vector<Item>& items) {
    for (const Item& it : items)
        if (mxIsStruct(it.value.get())) return it.value.get();
    return nullptr;
}

ConcatClass concatClass(const std::vector<Item>& items) {
    bool anyChar = false;
    bool anySingle = false;
    bool allLogical = true;
    bool complex = false;
    std::optional<mxClassID> integer;
    std::optional<mxClassID> container;
    for (const Item& it : items) {
        const mxClassID id = mxGetClassID(it.value.get());
        complex = complex || mxIsComplex(it.value.get());
        if (isContainer(id)) {
            if (!container) container = id;
            if (*container != id)
                throw errorAt("cannot concatenate a cell with a struct", it.pos);
            continue;
        }
        if (container && !isZeroByZero(it.value.get()))
            throw errorAt(std::string("cannot concatenate a ") + mxGetClassName(it.value.get()) +
                              " array with a " +
                              (*container == mxCELL_CLASS ? "cell" : "struct"),
                          it.pos);
        anyChar = anyChar || id == mxCHAR_CLASS;
        anySingle = anySingle || id == mxSINGLE_CLASS;
        allLogical = allLogical && id == mxLOGICAL_CLASS;
        if (isIntegerClass(id) && !integer) integer = id;
    }
    if (container == mxSTRUCT_CLASS) {
        // Structs join only when they have the same fields (in any order).
        const mxArray* first = firstStruct(items);
        for (const Item& it : items) {
            const mxArray* s = it.value.get();
            if (!mxIsStruct(s)) continue;
            bool same = mxGetNumberOfFields(s) == mxGetNumberOfFields(first);
            for (int k = 0; same && k < mxGetNumberOfFields(s); ++k)
                same = mxGetFieldNumber(first, mxGetFieldNameByNumber(s, k)) >= 0;
            if (!same) throw errorAt("structs being concatenated have different fields", it.pos);
        }
    }
    if (container) return {*container, false};
    mxClassID id = mxDOUBLE_CLASS;
    if (anyChar)
        id = mxCHAR_CLASS;
    else if (integer)
        id = *integer;
    else if (anySingle)
        id = mxSINGLE_CLASS;
    else if (allLogical && !items.empty())
        id = mxLOGICAL_CLASS;
    if (complex && id == mxCHAR_CLASS)
        throw errorAt("cannot concatenate complex values with char", items.front().pos);
    if (complex && isIntegerClass(id))
        throw errorAt("complex integer values are not supported", items.front().pos);
    return {id, complex};
}

// Copies element si of src into element di of dst (same container class or a value class).
void copyElement(const mxArray* src, size_t si, mxArray* dst, size_t di, size_t pos) {
    if (mxIsCell(dst)) {
        const mxArray* child = mxGetCell(src, si);
        if (child != nullptr) mxSetCell(dst, di, duplicate(child, pos).release());
        return;
    }
    if (mxIsStruct(dst)) {
        for (int f = 0; f < mxGetNumberOfFields(dst); ++f) {
            const mxArray* child = mxGetField(src, si, mxGetFieldNameByNumber(dst, f));
            if (child != nullptr) mxSetFieldByNumber(dst, di, f, duplicate(child, pos).release());
        }
        return;
    }
    writeElement(dst, di, readElement(src, si), pos);
}

MxPtr createLike(ConcatClass cls, const std::vector<Item>& items, size_t m, size_t n,
                 size_t pos) {
    if (cls.id == mxCELL_CLASS) return checked(mxCreateCellMatrix(m, n), pos);
    if (cls.id == mxSTRUCT_CLASS) {
        const mxArray* first = firstStruct(items);
        std::vector<const char*> names;
        for (int f = 0; f < mxGetNumberOfFields(first); ++f)
            names.push_back(mxGetFieldNameByNumber(first, f));
        return checked(
            mxCreateStructMatrix(m, n, static_cast<int>(names.size()), names.data()), pos);
    }
    return createValueArray(cls.id, m, n, cls.complex, pos);
}

size_t addSizes(size_t a, size_t b, size_t pos) {
    if (b > std::numeric_limits<size_t>::max() - a) throw errorAt("value too large", pos);
    return a + b;
}

// Joins items side by side (horizontal) or one above the other. Parts that are 0-by-0 take
// no room; all others must agree in the other dimension.
MxPtr concatenate(std::vector<Item> items, bool horizontal, size_t pos) {
    if (items.size() == 1 && !isZeroByZero(items.front().value.get()))
        return std::move(items.front().value);
    const ConcatClass cls = concatClass(items);
    const bool container = isContainer(cls.id);
    size_t across = 0;  // the dimension that must agree
    size_t along = 0;   // the dimension that adds up
    const mxArray* previous = nullptr;
    for (const Item& it : items) {
        const mxArray* a = it.value.get();
        if (isZeroByZero(a)) continue;
        if (container && !isContainer(mxGetClassID(a))) continue;
        const size_t other = horizontal ? mxGetM(a) : mxGetN(a);
        if (previous != nullptr && other != across)
            throw errorAt("dimensions of arrays being concatenated are not consistent (" +
                              describeSize(previous) + (horizontal ? " beside " : " above ") +
                              describeSize(a) + ")",
                          it.pos);
        across = other;
        previous = a;
        along = addSizes(along, horizontal ? mxGetN(a) : mxGetM(a), it.pos);
    }
    const size_t m = horizontal ? across : along;
    const size_t n = horizontal ? along : across;
    MxPtr out = createLike(cls, items, m, n, pos);
    size_t offset = 0;
    for (const Item& it : items) {
        const mxArray* a = it.value.get();
        if (isZeroByZero(a)) continue;
        if (container && !isContainer(mxGetClassID(a))) continue;
        const size_t am = mxGetM(a);
        const size_t an = mxGetN(a);
        for (size_t c = 0; c < an; ++c)
            for (size_t r = 0; r < am; ++r) {
                const size_t row = horizontal ? r : offset + r;
                const size_t col = horizontal ? offset + c : c;
                copyElement(a, r + c * am, out.get(), row + col * m, it.pos);
            }
        offset += horizontal ? an : am;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The parser

// How blanks and line ends behave where an expression is parsed.
enum class Mode {
    Free,    // top level and inside parentheses: blanks and line ends are just space
    Matrix,  // inside [] or {}: blanks separate elements, line ends separate rows
};

class Parser {
public:
    Parser(std::string_view text, const Variables* variables)
        : text_(text), variables_(variables) {}

    MxPtr parseAll() {
        skipSpace(Mode::Free);
        MxPtr value = parseExpression(Mode::Free);
        skipSpace(Mode::Free);
        if (pos_ < text_.size()) fail("unexpected " + found(pos_), pos_);
        return value;
    }

private:
    std::string_view text_;
    const Variables* variables_;
    size_t pos_ = 0;
    int depth_ = 0;

    [[noreturn]] static void fail(const std::string& message, size_t at) {
        throw ParseError(message, at);
    }
    [[noreturn]] static void failAt(const std::string& message, size_t at) { throw errorAt(message, at); }

    char peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    bool atEnd(size_t ahead = 0) const { return pos_ + ahead >= text_.size(); }

    std::string found(size_t at) const { return describeAt(text_, at); }

    // Skips blanks; in Free mode line ends too. Returns whether anything was skipped.
    bool skipSpace(Mode mode) {
        const size_t start = pos_;
        while (!atEnd() && (isBlankChar(peek()) || (mode == Mode::Free && isNewlineChar(peek()))))
            ++pos_;
        return pos_ != start;
    }

    void enter(size_t at) {
        if (++depth_ > kMaxDepth)
            failAt("nesting deeper than " + std::to_string(kMaxDepth) + " levels", at);
    }
    void leave() { --depth_; }

    // expression := term (('+' | '-') term)*
    MxPtr parseExpression(Mode mode) {
        MxPtr left = parseTerm(mode);
        for (;;) {
            const size_t before = pos_;
            const bool blank = skipSpace(mode);
            const char c = peek();
            if (atEnd() || (c != '+' && c != '-')) {
                pos_ = before;
                return left;
            }
            // In a matrix, "1 -2" is two elements, "1 - 2" and "1-2" are one.
            if (mode == Mode::Matrix && blank && !isBlankChar(peek(1))) {
                pos_ = before;
                return left;
            }
            const size_t opPos = pos_;
            ++pos_;
            skipSpace(mode);
            MxPtr right = parseTerm(mode);
            left = binary(left.get(), right.get(), c, opPos);
        }
    }

    // term := ('+' | '-')* primary; the signs are read in a loop, so a long run of them does
    // not nest calls.
    MxPtr parseTerm(Mode mode) {
        std::vector<std::pair<char, size_t>> signs;
        while (!atEnd() && (peek() == '+' || peek() == '-')) {
            signs.emplace_back(peek(), pos_);
            ++pos_;
            skipSpace(mode);
        }
        MxPtr value = parsePrimary(mode);
        for (auto it = signs.rbegin(); it != signs.rend(); ++it)
            value = unary(std::move(value), it->first, it->second);
        return value;
    }

    MxPtr parsePrimary(Mode mode) {
        const char c = peek();
        if (!atEnd()) {
            if (isDigit(c) || (c == '.' && isDigit(peek(1)))) return parseNumber();
            if (c == '\'') return parseString();
            if (c == '[') return parseBrackets(false);
            if (c == '{') return parseBrackets(true);
            if (isLetter(c)) return parseName(mode);
        }
        fail("expected a value, found " + found(pos_), pos_);
    }

    // number := digits ['.' digits] [('e'|'E') ['+'|'-'] digits] ['i'|'j'], with either the
    // integer or the fraction part allowed to be empty (".5", "5.").
    MxPtr parseNumber() {
        const size_t start = pos_;
        while (isDigit(peek())) ++pos_;
        if (peek() == '.') {
            ++pos_;
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek()))
                fail("expected digits in the exponent, found " + found(pos_), pos_);
            while (isDigit(peek())) ++pos_;
        }
        const double value = numberValue(text_.substr(start, pos_ - start));
        const bool imaginary = peek() == 'i' || peek() == 'j';
        if (imaginary) ++pos_;
        MxPtr out = createValueArray(mxDOUBLE_CLASS, 1, 1, imaginary, start);
        store<double>(imaginary ? mxGetImagData(out.get()) : mxGetData(out.get()), 0, value);
        return out;
    }

    // The value of a syntactically valid decimal token; out-of-range magnitudes become Inf
    // or 0, as in the language.
    static double numberValue(std::string_view token) {
        double value = 0.0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), value,
                                            std::chars_format::general);
        if (result.ec == std::errc()) return value;
        return decimalMagnitude(token) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    // The decimal exponent of a token's leading significant digit (saturating).
    static int64_t decimalMagnitude(std::string_view token) {
        int64_t intDigits = 0;
        int64_t leadingZeros = 0;
        bool seenPoint = false;
        bool seenNonZero = false;
        size_t i = 0;
        for (; i < token.size() && (isDigit(token[i]) || token[i] == '.'); ++i) {
            if (token[i] == '.') {
                seenPoint = true;
                continue;
            }
            if (!seenPoint) ++intDigits;
            if (!seenNonZero) {
                if (token[i] == '0')
                    ++leadingZeros;
                else
                    seenNonZero = true;
            }
        }
        int64_t exponent = 0;
        bool negative = false;
        if (i < token.size()) {
            ++i;  // 'e' or 'E'
            if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
            for (; i < token.size(); ++i)
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
        }
        return (intDigits - leadingZeros - 1) + (negative ? -exponent : exponent);
    }

    // One character of a string into its UTF-16 char codes: a UTF-8 sequence as its code point
    // (a surrogate pair above U+FFFF); any other byte as its own code, so that text in a
    // single-byte encoding still reads as that encoding's characters.
    void appendChar(std::u16string& chars) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(peek(k)); };
        const unsigned char lead = byte(0);
        const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length == 1 || (lead < 0xF5 && pos_ + length <= text_.size());
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(k) & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not characters.
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            chars.push_back(static_cast<char16_t>(lead));
            ++pos_;
            return;
        }
        if (code > 0xFFFF) {
            chars.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            chars.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            chars.push_back(static_cast<char16_t>(code));
        }
        pos_ += length;
    }

    // string := "'" (char | "''")* "'"; UTF-8 text gives one char code per character.
    MxPtr parseString() {
        const size_t open = pos_;
        ++pos_;
        std::u16string chars;
        for (;;) {
            if (atEnd() || isNewlineChar(peek()))
                fail("expected \"'\" to close the string opened at position " +
                         std::to_string(open) + ", found " + found(pos_),
                     pos_);
            if (peek() == '\'') {
                if (peek(1) == '\'' && !atEnd(1)) {
                    chars.push_back(u'\'');
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            appendChar(chars);
        }
        MxPtr out = createValueArray(mxCHAR_CLASS, chars.empty() ? 0 : 1, chars.size(), false,
                                     open);
        if (!chars.empty()) std::memcpy(mxGetData(out.get()), chars.data(), chars.size() * 2);
        return out;
    }

    // A name: a constant, a cast, struct(...), or a variable.
    MxPtr parseName(Mode mode) {
        const size_t start = pos_;
        while (!atEnd() && isIdentChar(peek())) ++pos_;
        const std::string_view name = text_.substr(start, pos_ - start);

        const double inf = std::numeric_limits<double>::infinity();
        if (name == "NaN" || name == "nan") return scalar(std::numeric_limits<double>::quiet_NaN(), start);
        if (name == "Inf" || name == "inf") return scalar(inf, start);
        if (name == "pi") return scalar(3.14159265358979323846, start);
        if (name == "eps") return scalar(std::numeric_limits<double>::epsilon(), start);
        if (name == "true" || name == "false")
            return checked(mxCreateLogicalScalar(name == "true"), start);
        if (const auto target = castClass(name)) {
            const size_t open = expectOpenParen(name, mode);
            enter(open);
            skipSpace(Mode::Free);
            MxPtr arg = parseExpression(Mode::Free);
            expectCloseParen(open);
            leave();
            return castTo(arg.get(), *target, start);
        }
        if (name == "struct") return parseStruct(start, mode);

        if (variables_ != nullptr) {
            const auto it = variables_->find(name);
            if (it != variables_->end() && it->second != nullptr)
                return duplicate(it->second.get(), start);
        }
        failAt("undefined variable " + quote(name), start);
    }

    MxPtr scalar(double value, size_t pos) { return checked(mxCreateDoubleScalar(value), pos); }

    size_t expectOpenParen(std::string_view name, Mode mode) {
        skipSpace(mode);
        if (peek() != '(')
            fail("expected '(' after " + quote(name) + ", found " + found(pos_), pos_);
        return pos_++;
    }

    void expectCloseParen(size_t open) {
        skipSpace(Mode::Free);
        if (peek() != ')')
            fail("expected ')' to close '(' opened at position " + std::to_string(open) +
                     ", found " + found(pos_),
                 pos_);
        ++pos_;
    }

    // struct() or struct('name', value, ...). As in the language, a cell value spreads over a
    // struct array of the cell's size (a 1-by-1 cell gives its content to a 1-by-1 struct).
    MxPtr parseStruct(size_t start, Mode mode) {
        const size_t open = expectOpenParen("struct", mode);
        enter(open);
        std::vector<Item> args;
        skipSpace(Mode::Free);
        if (peek() != ')') {
            for (;;) {
                skipSpace(Mode::Free);
                const size_t argPos = pos_;
                args.push_back({parseExpression(Mode::Free), argPos});
                skipSpace(Mode::Free);
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                break;
            }
        }
        expectCloseParen(open);
        leave();
        if (args.size() % 2 != 0)
            failAt("struct needs name/value pairs, the value for the last name is missing",
                   args.back().pos);

        std::vector<std::string> names;
        for (size_t k = 0; k < args.size(); k += 2) {
            names.push_back(fieldName(args[k]));
            for (size_t j = 0; j + 1 < names.size(); ++j)
                if (names[j] == names.back())
                    failAt("duplicate field name " + quote(names.back()), args[k].pos);
        }

        // Size of the struct array: that of the cell values other than 1-by-1 ones.
        size_t m = 1;
        size_t n = 1;
        bool sized = false;
        for (size_t k = 1; k < args.size(); k += 2) {
            const mxArray* v = args[k].value.get();
            if (!mxIsCell(v) || mxGetNumberOfElements(v) == 1) continue;
            if (sized && (mxGetM(v) != m || mxGetN(v) != n))
                failAt("struct field values are cells of different sizes (" + std::to_string(m) +
                           "x" + std::to_string(n) + " and " + describeSize(v) + ")",
                       args[k].pos);
            m = mxGetM(v);
            n = mxGetN(v);
            sized = true;
        }

        std::vector<const char*> cnames;
        for (const std::string& s : names) cnames.push_back(s.c_str());
        MxPtr out = checked(
            mxCreateStructMatrix(m, n, static_cast<int>(cnames.size()), cnames.data()), start);
        for (size_t f = 0; f < names.size(); ++f) {
            const Item& arg = args[2 * f + 1];
            const mxArray* v = arg.value.get();
            for (size_t e = 0; e < m * n; ++e) {
                const mxArray* content = v;
                if (mxIsCell(v)) content = mxGetCell(v, mxGetNumberOfElements(v) == 1 ? 0 : e);
                MxPtr copy = content != nullptr
                                 ? duplicate(content, arg.pos)
                                 : checked(mxCreateDoubleMatrix(0, 0, mxREAL), arg.pos);
                mxSetFieldByNumber(out.get(), e, static_cast<int>(f), copy.release());
            }
        }
        return out;
    }

    static std::string fieldName(const Item& arg) {
        const mxArray* v = arg.value.get();
        if (!mxIsChar(v) || mxGetM(v) != 1)
            failAt("expected a field name as a quoted string", arg.pos);
        std::string name;
        bool valid = mxGetNumberOfElements(v) != 0;
        for (size_t i = 0; i < mxGetNumberOfElements(v); ++i) {
            const auto code = load<uint16_t>(mxGetData(v), i);
            const char ch = code < 0x80 ? static_cast<char>(code) : '?';
            valid = valid && isIdentChar(ch) && (i != 0 || isLetter(ch));
            name.push_back(ch);
        }
        if (!valid) failAt("invalid field name " + quote(name), arg.pos);
        return name;
    }

    // [ ... ] or { ... }: rows separated by ';' or line ends, elements by ',' or blanks.
    MxPtr parseBrackets(bool cell) {
        const size_t open = pos_;
        const char closer = cell ? '}' : ']';
        enter(open);
        ++pos_;
        std::vector<Item> rows;                   // a matrix: each row already joined
        std::vector<std::vector<Item>> cellRows;  // a cell: the elements of each row
        std::vector<Item> row;
        size_t rowStart = pos_;
        bool needElement = false;  // after a comma

        auto endRow = [&]() {
            if (row.empty()) return;
            if (cell) {
                cellRows.push_back(std::move(row));
            } else {
                rows.push_back({concatenate(std::move(row), true, rowStart), rowStart});
            }
            row.clear();
        };

        for (;;) {
            skipSpace(Mode::Matrix);
            const char c = peek();
            if (atEnd() || c == closer) {
                if (atEnd())
                    fail(std::string("expected '") + closer + "' to close '" + text_[open] +
                             "' opened at position " + std::to_string(open) + ", found " +
                             found(pos_),
                         pos_);
                ++pos_;
                break;
            }
            if (c == ';' || isNewlineChar(c)) {
                needElement = false;
                endRow();
                ++pos_;
                continue;
            }
            if (c == ',') {
                if (row.empty() || needElement) fail("expected a value, found " + found(pos_), pos_);
                needElement = true;
                ++pos_;
                continue;
            }
            if (isCloser(c))
                fail(std::string("expected '") + closer + "' to close '" + text_[open] +
                         "' opened at position " + std::to_string(open) + ", found " +
                         found(pos_),
                     pos_);
            if (row.empty()) rowStart = pos_;
            const size_t elementPos = pos_;
            row.push_back({parseExpression(Mode::Matrix), elementPos});
            needElement = false;
            // Next must come a separator, a row end or the closer.
            const bool blank = skipSpace(Mode::Matrix);
            const char next = peek();
            if (atEnd() || next == ',' || next == ';' || isNewlineChar(next) || isCloser(next) ||
                blank)
                continue;
            fail("unexpected " + found(pos_) + " inside '" + text_[open] +
                     "' opened at position " + std::to_string(open),
                 pos_);
        }
        endRow();
        leave();

        if (!cell) {
            if (rows.empty()) return checked(mxCreateDoubleMatrix(0, 0, mxREAL), open);
            return concatenate(std::move(rows), false, open);
        }
        return buildCell(cellRows, open);
    }

    static MxPtr buildCell(std::vector<std::vector<Item>>& cellRows, size_t open) {
        const size_t m = cellRows.size();
        const size_t n = m == 0 ? 0 : cellRows.front().size();
        for (const auto& r : cellRows)
            if (r.size() != n)
                failAt("rows of a cell must have the same number of elements (" +
                           std::to_string(n) + " and " + std::to_string(r.size()) + ")",
                       r.front().pos);
        MxPtr out = checked(mxCreateCellMatrix(m, n), open);
        for (size_t r = 0; r < m; ++r)
            for (size_t c = 0; c < n; ++c)
                mxSetCell(out.get(), r + c * m, cellRows[r][c].value.release());
        return out;
    }
};

}  // namespace

mx::MxPtr parseLiteral(std::string_view text, const Variables* variables) {
    return Parser(text, variables).parseAll();
}

std::string shortened(std::string_view text) {
    if (text.size() <= kQuoteLength) {
        return std::string(text);
    }
    size_t cut = kQuoteLength;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // never inside a UTF-8 sequence
    }
    return std::string(text.substr(0, cut)) + "...";
}

std::string quote(std::string_view text) { return "'" + shortened(text) + "'"; }

std::vector<std::string> splitTopLevel(std::string_view list) {
    std::vector<std::string> pieces;
    std::vector<size_t> open;  // positions of the open brackets
    size_t pieceStart = 0;

    auto isSpace = [](char c) { return isBlankChar(c) || isNewlineChar(c); };
    auto addPiece = [&](size_t end, size_t errorPos) {
        size_t b = pieceStart;
        size_t e = end;
        while (b < e && isSpace(list[b])) ++b;
        while (e > b && isSpace(list[e - 1])) --e;
        if (b == e) throw ParseError("empty parameter at position " + std::to_string(errorPos),
                                     errorPos);
        pieces.emplace_back(list.substr(b, e - b));
    };
    auto describe = [&](size_t at) { return describeAt(list, at); };
    auto closerOf = [](char c) { return c == '[' ? ']' : c == '{' ? '}' : ')'; };

    bool blank = true;
    for (const char c : list)
        blank = blank && isSpace(c);
    if (blank) return pieces;

    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '\'' || c == '"') {
            const size_t quote = i;
            for (++i;; ++i) {
                if (i >= list.size())
                    throw ParseError(std::string("expected ") + (c == '\'' ? "\"'\"" : "'\"'") +
                                         " to close the string opened at position " +
                                         std::to_string(quote) + ", found " + describe(i),
                                     i);
                if (list[i] == c) {
                    if (i + 1 < list.size() && list[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            continue;
        }
        if (c == '[' || c == '{' || c == '(') {
            open.push_back(i);
            continue;
        }
        if (isCloser(c)) {
            if (open.empty()) throw ParseError("unexpected " + describe(i), i);
            const char expected = closerOf(list[open.back()]);
            if (c != expected)
                throw ParseError(std::string("expected '") + expected + "' to close '" +
                                     list[open.back()] + "' opened at position " +
                                     std::to_string(open.back()) + ", found " + describe(i),
                                 i);
            open.pop_back();
            continue;
        }
        if (c == ',' && open.empty()) {
            addPiece(i, i);
            pieceStart = i + 1;
        }
    }
    if (!open.empty())
        throw ParseError(std::string("expected '") + closerOf(list[open.back()]) + "' to close '" +
                             list[open.back()] + "' opened at position " +
                             std::to_string(open.back()) + ", found " + describe(list.size()),
                         list.size());
    addPiece(list.size(), list.size());
    return pieces;
}

}  // namespace sfhost
