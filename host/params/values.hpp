// The evaluator's array toolkit: reading and writing elements of any class with the language's
// rounding and saturation, creating arrays within the evaluation's element bound, casts and
// concatenation. Internal to host/params.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluator.hpp"
#include "mx_array.hpp"
#include "param_parser.hpp"

namespace sfhost::values {

using mx::MxPtr;

inline bool isIntegerClass(mxClassID id) { return id >= mxINT8_CLASS && id <= mxUINT64_CLASS; }
inline bool isFloatClass(mxClassID id) { return id == mxDOUBLE_CLASS || id == mxSINGLE_CLASS; }
inline bool isContainer(mxClassID id) { return id == mxCELL_CLASS || id == mxSTRUCT_CLASS; }
inline bool isValueClass(mxClassID id) {
    return isFloatClass(id) || isIntegerClass(id) || id == mxLOGICAL_CLASS || id == mxCHAR_CLASS;
}
inline bool isZeroByZero(const mxArray* a) { return mxGetM(a) == 0 && mxGetN(a) == 0; }

std::string describeSize(const mxArray* a);
std::string describeSize(size_t m, size_t n);
// What stands at `at` in `text`: "'x' at position 3", "byte 0x00 at position 3", "end of input at position 3".
std::string describeAt(std::string_view text, size_t at);
// An error about a value: the position is added to the message.
ParseError errorAt(const std::string& message, size_t at);

// The bounds of the running evaluation, consulted wherever an array is created.
class Budget {
public:
    explicit Budget(const EvalLimits& limits) : limits_(limits) {}
    const EvalLimits& limits() const noexcept { return limits_; }
    // Throws unless an m-by-n value of class `id` fits the element bound. Each element of a
    // cell is an array of its own, as costly in memory as kCellWeight numbers, and counts so.
    void check(size_t m, size_t n, size_t pos, mxClassID id = mxDOUBLE_CLASS) const;
    static constexpr size_t kCellWeight = 16;

private:
    const EvalLimits& limits_;
};

// An element read as a double pair, or exactly as 64-bit integers for the integer classes
// (`s`/`u` the real part, `is`/`iu` the imaginary part; `im` then holds it as a double too).
struct Element {
    enum class Kind { Real, Signed, Unsigned } kind = Kind::Real;
    double re = 0.0;
    double im = 0.0;
    int64_t s = 0;
    uint64_t u = 0;
    int64_t is = 0;
    uint64_t iu = 0;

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

Element readElement(const mxArray* a, size_t i);
// Writes `e` converted to dst's class (rounding and saturating for the integer classes).
void writeElement(mxArray* dst, size_t i, const Element& e, size_t pos);
double realAt(const mxArray* a, size_t i);  // element i's real part as a double

// Rounds to nearest (halves away from zero) and saturates at T's limits; NaN gives 0.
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
float toSingle(double x);
// The value a double takes in class `id` and back: rounded and saturated for an integer
// class, rounded to single precision for single.
double inClass(double x, mxClassID id);

MxPtr checked(mxArray* a, size_t pos);
MxPtr createValueArray(mxClassID id, size_t m, size_t n, bool complex, size_t pos);
MxPtr duplicate(const mxArray* a, size_t pos);
MxPtr scalar(double value, size_t pos);
MxPtr logicalScalar(bool value, size_t pos);
MxPtr emptyDouble(size_t pos);
MxPtr charRow(std::u16string_view chars, size_t pos);
MxPtr charRow(std::string_view ascii, size_t pos);
// A char array's text, char codes above 0x7F as UTF-8.
std::string toUtf8(const mxArray* a);

bool anyImaginary(const mxArray* a);
inline bool isComplexInteger(const mxArray* a) { return mxIsComplex(a) && isIntegerClass(mxGetClassID(a)); }
// Throws when `a` is a complex integer array, which `what` (an operator) does not take.
void refuseComplexInteger(const mxArray* a, const std::string& what, size_t pos);
// A complex result whose imaginary parts are all zero becomes real.
MxPtr dropZeroImaginary(MxPtr a, size_t pos);

std::optional<mxClassID> castClass(std::string_view name);
MxPtr castTo(const mxArray* a, mxClassID target, size_t pos);

// An array being concatenated and where it stands in the text.
struct Item {
    const mxArray* value;
    size_t pos;
};
// Joins items side by side (horizontal) or one above the other, with the language's class
// rules: a cell next to other values makes each of them a cell of its own; char next to
// logical is an error.
MxPtr concatenate(const std::vector<Item>& items, bool horizontal, size_t pos, const Budget& budget);

}  // namespace sfhost::values
