/*
 * Moves array elements between classes and builds new arrays from them by cast or concatenation.
 * An element travels as an Element: readElement unpacks it from the source, writeElement converts
 * it to the destination's class, and castTo, dropZeroImaginary and the element-wise path of join
 * loop over that pair. New arrays go through checked, which turns a null result into a ParseError
 * and otherwise hands ownership to an MxPtr. concatenate wraps plain values when a cell is
 * present, concatClass picks the result class, and join measures the parts, consults the budget,
 * allocates and copies.
 */
#include "values.hpp"

#include <utility>

namespace sfhost::values {

std::string describeSize(size_t m, size_t n) { return std::to_string(m) + "x" + std::to_string(n); }
std::string describeSize(const mxArray* a) { return describeSize(mxGetM(a), mxGetN(a)); }

std::string describeAt(std::string_view text, size_t at) {
    std::string what;
    if (at >= text.size()) {
        what = "end of input";
    } else {
        // Going through unsigned char keeps bytes from 0x80 up positive, so they fail the
        // printable test and index the hex table correctly: 0xE9 takes hex[14] and hex[9] and
        // reads "byte 0xe9".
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

// The position goes into the text as well as into the ParseError, so callers must not add it to
// the message themselves.
ParseError errorAt(const std::string& message, size_t at) {
    return ParseError(message + " at position " + std::to_string(at), at);
}

// Comparing n with limit / m avoids the product m * n, which could wrap around in size_t. With a
// limit of 100 and m = 3 the quotient is 33, so n = 33 (99 elements) passes and n = 34 (102)
// throws. A zero m skips the division and passes with whatever n.
void Budget::check(size_t m, size_t n, size_t pos, mxClassID id) const {
    if (id == mxCELL_CLASS) {
        // A bound of 1000 elements allows 1000 / 16 = 62 cells. What the cells hold is not counted
        // here.
        const size_t limit = limits_.max_elements / kCellWeight;
        if (m != 0 && n > limit / m)
            throw errorAt("a " + describeSize(m, n) + " cell has more than the limit of " + std::to_string(limit) +
                              " cells",
                          pos);
        return;
    }
    const size_t limit = limits_.max_elements;
    if (m != 0 && n > limit / m)
        throw errorAt("a " + describeSize(m, n) + " value has more than the limit of " + std::to_string(limit) +
                          " elements",
                      pos);
}

namespace {

// Element i of an integer array; `di` is the imaginary data or null.
template <typename T>
void readInteger(Element& e, const void* d, const void* di, size_t i) {
    // Integer elements leave `re` at 0, so code that needs the real part must use asDouble() or
    // toInteger, not `re`. For a real array `is` or `iu` keeps its initial 0, and `im` becomes 0
    // with it.
    if constexpr (std::numeric_limits<T>::is_signed) {
        e.kind = Element::Kind::Signed;
        e.s = load<T>(d, i);
        if (di != nullptr) e.is = load<T>(di, i);
        e.im = static_cast<double>(e.is);
    } else {
        e.kind = Element::Kind::Unsigned;
        e.u = load<T>(d, i);
        if (di != nullptr) e.iu = load<T>(di, i);
        e.im = static_cast<double>(e.iu);
    }
}

}  // namespace

Element readElement(const mxArray* a, size_t i) {
    Element e;
    const void* d = mxGetData(a);
    // Null for a real array, in which case the element's imaginary part stays 0.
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
        case mxINT8_CLASS: readInteger<int8_t>(e, d, di, i); break;
        case mxINT16_CLASS: readInteger<int16_t>(e, d, di, i); break;
        case mxINT32_CLASS: readInteger<int32_t>(e, d, di, i); break;
        case mxINT64_CLASS: readInteger<int64_t>(e, d, di, i); break;
        case mxUINT8_CLASS: readInteger<uint8_t>(e, d, di, i); break;
        case mxUINT16_CLASS: readInteger<uint16_t>(e, d, di, i); break;
        case mxUINT32_CLASS: readInteger<uint32_t>(e, d, di, i); break;
        case mxUINT64_CLASS: readInteger<uint64_t>(e, d, di, i); break;
        // Cells, structs and other classes yield a zero element without an error, so callers must
        // sort them out first, as castTo does with isValueClass.
        default: break;
    }
    return e;
}

double realAt(const mxArray* a, size_t i) { return readElement(a, i).asDouble(); }

namespace {

// The bounds are compared in 64 bits before narrowing. For an unsigned T the negative test has to
// come first: cast to uint64_t, -5 would be a huge number and saturate at the top instead of
// giving 0. For uint8, -5 gives 0 and 300 gives 255.
template <typename T>
T clampSigned(int64_t v) {
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        if (v < 0) return 0;
        const auto magnitude = static_cast<uint64_t>(v);
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(magnitude);
    }
}

// Only the upper bound needs a test, since an unsigned source cannot lie below T's minimum: 200
// into int8 gives 127.
template <typename T>
T clampUnsigned(uint64_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Integer sources never pass through a double, whose 53-bit precision would lose digits: int64
// 9007199254740993 reaches uint64 intact, but as a double it would become 9007199254740992. Real
// sources are rounded, then saturated: into int8, 2.5 gives 3 and 200.4 gives 127.
template <typename T>
T toInteger(const Element& e) {
    switch (e.kind) {
        case Element::Kind::Signed: return clampSigned<T>(e.s);
        case Element::Kind::Unsigned: return clampUnsigned<T>(e.u);
        default: return roundSaturate<T>(e.re);
    }
}

// The imaginary part of `e` as an element of its own.
Element imagPart(const Element& e) {
    // Each imaginary slot moves to its real counterpart and the kind is kept, so toInteger can
    // convert the imaginary part by the same exact route as the real one.
    Element p;
    p.kind = e.kind;
    p.re = e.im;
    p.s = e.is;
    p.u = e.iu;
    return p;
}

// A real source written to a complex array stores 0 as its imaginary part. With a null `di` the
// imaginary part is dropped silently, so a caller that must not lose it has to check beforehand.
template <typename T>
void storeInteger(void* d, void* di, size_t i, const Element& e) {
    store<T>(d, i, toInteger<T>(e));
    if (di != nullptr) store<T>(di, i, toInteger<T>(imagPart(e)));
}

}  // namespace

float toSingle(double x) {
    // Magnitudes from the midpoint between the largest float and the next power of two
    // upwards round to infinity; below it the conversion is in range.
    const double overflowFrom = 0x1.ffffffp127;
    // Converting a finite double beyond float's range is undefined in C++, hence the explicit
    // infinities. NaN and infinite inputs skip this branch and survive the plain cast.
    if (std::isfinite(x) && std::fabs(x) >= overflowFrom)
        return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

double inClass(double x, mxClassID id) {
    switch (id) {
        case mxSINGLE_CLASS: return toSingle(x);
        case mxINT8_CLASS: return roundSaturate<int8_t>(x);
        case mxUINT8_CLASS: return roundSaturate<uint8_t>(x);
        case mxINT16_CLASS: return roundSaturate<int16_t>(x);
        case mxUINT16_CLASS: return roundSaturate<uint16_t>(x);
        case mxINT32_CLASS: return roundSaturate<int32_t>(x);
        case mxUINT32_CLASS: return roundSaturate<uint32_t>(x);
        // The way back to double may round: 1e19 saturates at 9223372036854775807 and returns as
        // 9223372036854775808, the nearest double.
        case mxINT64_CLASS: return static_cast<double>(roundSaturate<int64_t>(x));
        case mxUINT64_CLASS: return static_cast<double>(roundSaturate<uint64_t>(x));
        // Double, logical and char, among others, pass the value through unchanged.
        default: return x;
    }
}

// `i` is a linear, column-major index and is not checked against the size of `dst`. `pos` is used
// only for the NaN error.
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
            // The kind is tested first because only a Real element can hold NaN; for integers `re`
            // is unused.
            if (e.kind == Element::Kind::Real && std::isnan(e.re)) throw errorAt("cannot convert NaN to logical", pos);
            store<unsigned char>(d, i, e.asDouble() != 0.0 ? 1 : 0);
            break;
        // Codes are rounded and saturated like uint16 values: 65.5 becomes 66, -1 becomes 0 and
        // 70000 becomes 65535.
        case mxCHAR_CLASS: store<uint16_t>(d, i, toInteger<uint16_t>(e)); break;
        case mxINT8_CLASS: storeInteger<int8_t>(d, di, i, e); break;
        case mxINT16_CLASS: storeInteger<int16_t>(d, di, i, e); break;
        case mxINT32_CLASS: storeInteger<int32_t>(d, di, i, e); break;
        case mxINT64_CLASS: storeInteger<int64_t>(d, di, i, e); break;
        case mxUINT8_CLASS: storeInteger<uint8_t>(d, di, i, e); break;
        case mxUINT16_CLASS: storeInteger<uint16_t>(d, di, i, e); break;
        case mxUINT32_CLASS: storeInteger<uint32_t>(d, di, i, e); break;
        case mxUINT64_CLASS: storeInteger<uint64_t>(d, di, i, e); break;
        default: break;
    }
}

// Takes ownership of `a`, so a freshly created array should be passed straight in; an exception
// thrown in between would leak it.
MxPtr checked(mxArray* a, size_t pos) {
    if (a == nullptr) throw errorAt("value too large", pos);
    return MxPtr(a);
}

// `complex` has no effect for logical and char, which are created without imaginary data. No
// element bound is applied here, so a caller whose size grows with the input consults the Budget
// first, as join does.
MxPtr createValueArray(mxClassID id, size_t m, size_t n, bool complex, size_t pos) {
    if (id == mxLOGICAL_CLASS) return checked(mxCreateLogicalMatrix(m, n), pos);
    if (id == mxCHAR_CLASS) {
        const mwSize dims[2] = {m, n};
        return checked(mxCreateCharArray(2, dims), pos);
    }
    return checked(mxCreateNumericMatrix(m, n, id, complex ? mxCOMPLEX : mxREAL), pos);
}

MxPtr duplicate(const mxArray* a, size_t pos) { return checked(mxDuplicateArray(a), pos); }
MxPtr scalar(double value, size_t pos) { return checked(mxCreateDoubleScalar(value), pos); }
MxPtr logicalScalar(bool value, size_t pos) { return checked(mxCreateLogicalScalar(value), pos); }
MxPtr emptyDouble(size_t pos) { return checked(mxCreateDoubleMatrix(0, 0, mxREAL), pos); }

// Empty text gives a 0-by-0 array rather than 1-by-0. That matters to join, which leaves out
// 0-by-0 parts but would hold a 1-by-0 part to the size rules.
MxPtr charRow(std::u16string_view chars, size_t pos) {
    MxPtr out = createValueArray(mxCHAR_CLASS, chars.empty() ? 0 : 1, chars.size(), false, pos);
    if (!chars.empty()) std::memcpy(mxGetData(out.get()), chars.data(), chars.size() * 2);
    return out;
}

MxPtr charRow(std::string_view ascii, size_t pos) {
    std::u16string chars;
    // Without the unsigned cast, a byte above 0x7F could be sign-extended, turning 0xE9 into
    // 0xFFE9.
    for (const char c : ascii) chars.push_back(static_cast<unsigned char>(c));
    return charRow(chars, pos);
}

std::string toUtf8(const mxArray* a) {
    std::string out;
    const size_t n = mxGetNumberOfElements(a);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = load<uint16_t>(mxGetData(a), i);
        // Codes take one, two or three bytes by size. 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, that is
        // C3 A9; 0x20AC gives E2 82 AC.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A NaN imaginary part counts as nonzero, because NaN != 0.0 holds; a negative zero does not.
bool anyImaginary(const mxArray* a) {
    if (!mxIsComplex(a)) return false;
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        if (readElement(a, i).im != 0.0) return true;
    return false;
}

void refuseComplexInteger(const mxArray* a, const std::string& what, size_t pos) {
    if (isComplexInteger(a))
        throw errorAt(what + " does not take complex integer values", pos);
}

// Takes ownership and hands the same array back when there is nothing to drop. Otherwise it copies
// into a real array of the same class, where writeElement finds no imaginary data to fill.
MxPtr dropZeroImaginary(MxPtr a, size_t pos) {
    if (!mxIsComplex(a.get()) || anyImaginary(a.get())) return a;
    MxPtr out = createValueArray(mxGetClassID(a.get()), mxGetM(a.get()), mxGetN(a.get()), false, pos);
    for (size_t i = 0; i < mxGetNumberOfElements(a.get()); ++i) writeElement(out.get(), i, readElement(a.get(), i), pos);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Casts

namespace {

struct CastName {
    const char* name;
    mxClassID id;
};

// castClass searches this table by name and castTo by class for its messages, so one entry serves
// both.
constexpr CastName kCasts[] = {
    {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"logical", mxLOGICAL_CLASS},
    {"int8", mxINT8_CLASS},     {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},
    {"uint16", mxUINT16_CLASS}, {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS},
    {"int64", mxINT64_CLASS},   {"uint64", mxUINT64_CLASS}, {"char", mxCHAR_CLASS},
};

}  // namespace

std::optional<mxClassID> castClass(std::string_view name) {
    for (const CastName& c : kCasts)
        if (name == c.name) return c.id;
    return std::nullopt;
}

// All refusals come before the allocation. NaN to logical is the exception: writeElement finds it
// during the copy, and the MxPtr then frees the partial result.
MxPtr castTo(const mxArray* a, mxClassID target, size_t pos) {
    const mxClassID from = mxGetClassID(a);
    const char* targetName = "?";
    for (const CastName& c : kCasts)
        if (c.id == target) targetName = c.name;
    if (!isValueClass(from))
        throw errorAt(std::string("cannot convert ") + mxGetClassName(a) + " to " + targetName, pos);
    const bool complex = mxIsComplex(a) && target != mxCHAR_CLASS && target != mxLOGICAL_CLASS;
    // Only a nonzero imaginary part is refused for char and logical. An array that is complex but
    // has zeros throughout its imaginary part converts as if it were real.
    if (mxIsComplex(a) && anyImaginary(a) && !isFloatClass(target) && !isIntegerClass(target))
        throw errorAt(std::string("cannot convert complex values to ") + targetName, pos);
    if (target == mxLOGICAL_CLASS && from == mxCHAR_CLASS) throw errorAt("cannot convert char to logical", pos);
    MxPtr out = createValueArray(target, mxGetM(a), mxGetN(a), complex, pos);
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i) writeElement(out.get(), i, readElement(a, i), pos);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Concatenation

namespace {

struct ConcatClass {
    mxClassID id;
    bool complex;
};

// The struct found here supplies the field names and their order for the whole result. It is not
// null once concatClass has chosen the struct class, which requires a struct among the items.
const mxArray* firstStruct(const std::vector<Item>& items) {
    for (const Item& it : items)
        if (mxIsStruct(it.value)) return it.value;
    return nullptr;
}

// The class of a concatenation: struct when the parts are; else char if any part is char
// (never next to logical), else the leftmost integer class, else single if any, else logical
// if all are, else double. Complex if any part is. Cells are handled before.
ConcatClass concatClass(const std::vector<Item>& items) {
    const Item* charItem = nullptr;
    const Item* logicalItem = nullptr;
    bool anySingle = false;
    bool allLogical = true;
    bool complex = false;
    std::optional<mxClassID> integer;
    bool anyStruct = false;
    for (const Item& it : items) {
        const mxClassID id = mxGetClassID(it.value);
        if (id == mxSTRUCT_CLASS) {
            anyStruct = true;
            continue;
        }
        if (id == mxDOUBLE_CLASS && isZeroByZero(it.value)) continue;  // [] takes no part
        complex = complex || mxIsComplex(it.value);
        if (id == mxCHAR_CLASS && charItem == nullptr) charItem = &it;
        if (id == mxLOGICAL_CLASS && logicalItem == nullptr) logicalItem = &it;
        anySingle = anySingle || id == mxSINGLE_CLASS;
        allLogical = allLogical && id == mxLOGICAL_CLASS;
        // The first integer class is kept, so int8 beside int32 gives int8, and the int32 values
        // saturate when copied.
        if (isIntegerClass(id) && !integer) integer = id;
    }
    if (anyStruct) {
        const mxArray* first = firstStruct(items);
        for (const Item& it : items) {
            const mxArray* s = it.value;
            if (!mxIsStruct(s)) {
                if (isZeroByZero(s)) continue;
                throw errorAt(std::string("cannot concatenate a ") + mxGetClassName(s) + " array with a struct",
                              it.pos);
            }
            // Structs join only when they have the same fields (in any order).
            bool same = mxGetNumberOfFields(s) == mxGetNumberOfFields(first);
            // With equal field counts, finding each of this struct's names in the first one is
            // enough to prove both sets equal, whatever the order.
            for (int k = 0; same && k < mxGetNumberOfFields(s); ++k)
                same = mxGetFieldNumber(first, mxGetFieldNameByNumber(s, k)) >= 0;
            if (!same) throw errorAt("structs being concatenated have different fields", it.pos);
        }
        return {mxSTRUCT_CLASS, false};
    }
    if (charItem != nullptr && logicalItem != nullptr) {
        // The error points at whichever of the two stands later in the text, where the conflict
        // arises.
        const Item* later = charItem->pos > logicalItem->pos ? charItem : logicalItem;
        throw errorAt("cannot concatenate char with logical", later->pos);
    }
    mxClassID id = mxDOUBLE_CLASS;
    bool any = false;
    // When every part is a 0-by-0 double the loop above skipped them all and allLogical is still
    // true. `any` is then false and keeps the result double.
    for (const Item& it : items) any = any || !(mxIsDouble(it.value) && isZeroByZero(it.value));
    if (charItem != nullptr)
        id = mxCHAR_CLASS;
    else if (integer)
        id = *integer;
    else if (anySingle)
        id = mxSINGLE_CLASS;
    else if (allLogical && any)
        id = mxLOGICAL_CLASS;
    if (complex && id == mxCHAR_CLASS) throw errorAt("cannot concatenate complex values with char", items.front().pos);
    return {id, complex};
}

// Children are duplicated because the source keeps its own, and release() passes the copy to the
// new parent; sharing a pointer would free it twice. Empty slots stay empty. Struct fields are
// fetched by name, since the source may order them differently from `dst`.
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

MxPtr createLike(ConcatClass cls, const std::vector<Item>& items, size_t m, size_t n, size_t pos) {
    if (cls.id == mxCELL_CLASS) return checked(mxCreateCellMatrix(m, n), pos);
    if (cls.id == mxSTRUCT_CLASS) {
        const mxArray* first = firstStruct(items);
        std::vector<const char*> names;
        // The names are borrowed from the first struct, which must stay alive until the new array
        // has been created.
        for (int f = 0; f < mxGetNumberOfFields(first); ++f) names.push_back(mxGetFieldNameByNumber(first, f));
        return checked(mxCreateStructMatrix(m, n, static_cast<int>(names.size()), names.data()), pos);
    }
    return createValueArray(cls.id, m, n, cls.complex, pos);
}

size_t addSizes(size_t a, size_t b, size_t pos) {
    if (b > std::numeric_limits<size_t>::max() - a) throw errorAt("value too large", pos);
    return a + b;
}

// Works in two passes: the first checks that the parts fit and adds up the size, the second
// copies. Side by side, a 2-by-3 and a 2-by-1 part give across = 2 and along = 4, a 2-by-4 result.
// A 1-by-0 part is not 0-by-0, so it must agree too and cannot stand beside a 2-by-2.
MxPtr join(const std::vector<Item>& items, ConcatClass cls, bool horizontal, size_t pos, const Budget& budget) {
    size_t across = 0;  // the dimension that must agree
    size_t along = 0;   // the dimension that adds up
    const mxArray* previous = nullptr;
    // Parts that are 0-by-0 take no room; all others must agree in the other dimension.
    auto takesPart = [](const mxArray* a) { return !isZeroByZero(a); };
    for (const Item& it : items) {
        const mxArray* a = it.value;
        if (!takesPart(a)) continue;
        const size_t other = horizontal ? mxGetM(a) : mxGetN(a);
        if (previous != nullptr && other != across)
            throw errorAt("dimensions of arrays being concatenated are not consistent (" + describeSize(previous) +
                              (horizontal ? " beside " : " above ") + describeSize(a) + ")",
                          it.pos);
        across = other;
        previous = a;
        along = addSizes(along, horizontal ? mxGetN(a) : mxGetM(a), it.pos);
    }
    const size_t m = horizontal ? across : along;
    const size_t n = horizontal ? along : across;
    // The bound is checked before anything is allocated, so an oversized result costs no memory.
    budget.check(m, n, pos, cls.id);
    MxPtr out = createLike(cls, items, m, n, pos);
    size_t offset = 0;
    for (const Item& it : items) {
        const mxArray* a = it.value;
        if (!takesPart(a)) continue;
        const size_t am = mxGetM(a);
        const size_t an = mxGetN(a);
        // Raw bytes can be copied only when class and complexity match, as no conversion is needed
        // then. Containers are excluded because their data are pointers to children, and copying
        // those would give a child two owners.
        if (mxGetClassID(a) == mxGetClassID(out.get()) && !mxIsComplex(a) && !mxIsComplex(out.get()) &&
            !isContainer(cls.id)) {
            // Same class: whole columns at once.
            const size_t size = mxGetElementSize(a);
            for (size_t c = 0; c < an; ++c) {
                const size_t row = horizontal ? 0 : offset;
                const size_t col = horizontal ? offset + c : c;
                // The target index is row + col * m in column-major order. With a 1-by-3 above a
                // 2-by-3, m is 3 and the second part has offset 1, so its column 1 starts at
                // element 1 + 1 * 3 = 4 and fills elements 4 and 5.
                std::memcpy(static_cast<std::byte*>(mxGetData(out.get())) + (row + col * m) * size,
                            static_cast<const std::byte*>(mxGetData(a)) + c * am * size, am * size);
            }
            offset += horizontal ? an : am;
            continue;
        }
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

}  // namespace

MxPtr concatenate(const std::vector<Item>& items, bool horizontal, size_t pos, const Budget& budget) {
    // A lone array is copied as it is, keeping its class and complexity. A lone 0-by-0 array goes
    // on to join and comes out as an empty array of its class.
    if (items.size() == 1 && !isZeroByZero(items.front().value)) return duplicate(items.front().value, pos);
    bool anyCell = false;
    for (const Item& it : items) anyCell = anyCell || mxIsCell(it.value);
    if (!anyCell) {
        if (items.empty()) return emptyDouble(pos);
        return join(items, concatClass(items), horizontal, pos, budget);
    }
    // Next to a cell, any other value is a cell of its own; an empty [] takes no part.
    std::vector<MxPtr> wrapped;
    // `parts` holds plain pointers, while `wrapped` owns the temporary cells behind some of them
    // and must outlive the call to join, which copies their contents.
    std::vector<Item> parts;
    for (const Item& it : items) {
        if (mxIsCell(it.value)) {
            parts.push_back(it);
            continue;
        }
        if (isZeroByZero(it.value)) continue;
        MxPtr cell = checked(mxCreateCellMatrix(1, 1), it.pos);
        mxSetCell(cell.get(), 0, duplicate(it.value, it.pos).release());
        // The pointer is taken before the move below, which leaves `cell` null; the array itself
        // does not move.
        parts.push_back({cell.get(), it.pos});
        wrapped.push_back(std::move(cell));
    }
    return join(parts, {mxCELL_CLASS, false}, horizontal, pos, budget);
}

}  // namespace sfhost::values
