/*
 * Turns fuzzer bytes into random arrays and reads arrays back through the mx accessors, aborting
 * at the first rule that doesn't hold. Building and reading both recurse into cells and structs
 * and carry a depth. The builder stops nesting after two levels of containers, well below the
 * limit the reader enforces. The builders draw their choices from the input in a fixed order, so
 * equal bytes give equal arrays, and adding or moving a draw changes what an existing input means.
 */
#include "fuzz_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace sfb_fuzz {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

namespace {

// Being volatile, each write to it must really happen, so the compiler can't drop the reads whose
// result is stored here.
volatile unsigned char g_sink = 0;

void touch(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    unsigned char acc = 0;
    for (size_t i = 0; i < bytes; ++i) {
        acc = static_cast<unsigned char>(acc ^ p[i]);
    }
    g_sink = acc;
}

}  // namespace

// Null is accepted because a cell element or struct field may be unset. The depth check comes
// first, so nesting that reaches depth 100 aborts before recursing further.
void walk(const mxArray* array, int depth) {
    require(depth < 100, "nesting is bounded");
    if (array == nullptr) {
        return;
    }
    const size_t count = mxGetNumberOfElements(array);
    require(count == mxGetM(array) * mxGetN(array) || mxGetNumberOfDimensions(array) > 2,
            "the element count matches the dimensions");
    require(mxIsEmpty(array) == (count == 0), "empty means no elements");
    (void)mxGetScalar(array);
    if (mxIsCell(array)) {
        for (size_t i = 0; i < count; ++i) {
            walk(mxGetCell(array, i), depth + 1);
        }
    } else if (mxIsStruct(array)) {
        const int fields = mxGetNumberOfFields(array);
        for (int f = 0; f < fields; ++f) {
            require(mxGetFieldNameByNumber(array, f) != nullptr, "every field has a name");
            for (size_t i = 0; i < count; ++i) {
                walk(mxGetFieldByNumber(array, i, f), depth + 1);
            }
        }
    } else {
        const void* data = mxGetData(array);
        // An empty array needs a non-null address too; touch then gets zero bytes and reads
        // nothing.
        require(data != nullptr, "numeric, logical and char arrays have data");
        touch(data, count * mxGetElementSize(array));
        if (mxIsComplex(array)) {
            const void* imag = mxGetImagData(array);
            require(imag != nullptr, "a complex array has imaginary data");
            touch(imag, count * mxGetElementSize(array));
        }
        if (mxIsChar(array)) {
            // The string is a separate allocation owned by the caller, hence the mxFree. A zero
            // character ends the strlen count early, so later ones aren't read through this view.
            if (char* text = mxArrayToString(array)) {
                touch(text, std::strlen(text));
                mxFree(text);
            }
        }
    }
    // The copy includes everything nested inside, and each nested walk copies its own part again:
    // an array two levels down is duplicated three times.
    mxArray* copy = mxDuplicateArray(array);
    require(copy != nullptr, "an array can be duplicated");
    require(mxGetNumberOfElements(copy) == count && mxGetClassID(copy) == mxGetClassID(array),
            "a duplicate has the same class and size");
    mxDestroyArray(copy);
}

sfhost::Workspace sampleVariables() {
    sfhost::Workspace vars;
    vars.assign("x", sfhost::parseLiteral("3.5"));
    vars.assign("v", sfhost::parseLiteral("[1 2 3]"));
    vars.assign("m", sfhost::parseLiteral("[1 2; 3 4]"));
    vars.assign("n", sfhost::parseLiteral("int8([-1 5 127])"));
    vars.assign("c", sfhost::parseLiteral("{1, 'a'}"));
    vars.assign("s", sfhost::parseLiteral("struct('a', 1, 'b', struct('c', [1 2]))"));
    vars.assign("t", sfhost::parseLiteral("'text'"));
    return vars;
}

namespace {

double randomDouble(FuzzedDataProvider& in) {
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 3.9, -3.9,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2147483647.0, 2147483647.5, 2147483648.0,
        -2147483648.0, -2147483648.5, -2147483649.0, 16777216.0, 16777217.0, 4294967296.0, 9.2233720368547758e18,
        1.8446744073709552e19, std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(), 0.01, 255.0, 256.0, 300.7,
    };
    // When the input runs out, the draws give their lowest value, which selects case 0 and its
    // first entry, 0.0.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.PickValueInArray(special);
        case 1: return static_cast<double>(in.ConsumeIntegralInRange<int>(-300, 300));
        case 2: return in.ConsumeFloatingPoint<double>();
        default: {
            // These bits can form any double, including subnormals and NaNs with any payload,
            // while case 2 yields finite values only. memcpy moves the bits without breaking the
            // aliasing rules.
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

size_t randomExtent(FuzzedDataProvider& in) {
    // Of the 16 outcomes, one gives an empty extent, one a size from 5 to 64 and the other 14 a
    // size from 1 to 4, which keeps arrays mostly small.
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: return 0;
        case 1: return in.ConsumeIntegralInRange<size_t>(5, 64);
        default: return in.ConsumeIntegralInRange<size_t>(1, 4);
    }
}

// T must have the element size of the array's class, as the pointer carries no type to check; a
// wider T would write past the end.
template <class T>
void fillIntegers(FuzzedDataProvider& in, void* data, size_t count) {
    T* out = static_cast<T*>(data);
    for (size_t i = 0; i < count; ++i) {
        out[i] = in.ConsumeIntegral<T>();
    }
}

}  // namespace

sfhost::mx::MxPtr randomArray(FuzzedDataProvider& in, int depth) {
    using sfhost::mx::MxPtr;
    size_t m = randomExtent(in);
    size_t n = randomExtent(in);
    // The depth test comes first, so nested arrays neither spend input on this draw nor grow long.
    if (depth == 0 && in.ConsumeIntegralInRange<int>(0, 255) == 255) {  // now and then a long row
        m = 1;
        n = in.ConsumeIntegralInRange<size_t>(1000, 1000000);
    }
    const int kind = in.ConsumeIntegralInRange<int>(0, 15);
    // From depth 2 on, kinds 13 to 15 fold onto 0 to 2, so cells and structs no longer occur and
    // the recursion ends. At depths 0 and 1 all 16 kinds stay possible.
    const int container_kind = depth < 2 ? kind : kind % 13;
    if (container_kind >= 13) {
        // A container has at most 9 elements; even a long row is cut to 1 by 3.
        m = std::min<size_t>(m, 3);
        n = std::min<size_t>(n, 3);
    }
    switch (container_kind) {
        case 0:
        case 1: {  // double, real or complex
            const bool complex = kind == 1;
            MxPtr a(mxCreateDoubleMatrix(m, n, complex ? mxCOMPLEX : mxREAL));
            double* re = mxGetPr(a.get());
            double* im = complex ? mxGetPi(a.get()) : nullptr;
            for (size_t i = 0; i < m * n; ++i) {
                re[i] = randomDouble(in);
                if (im != nullptr) {
                    im[i] = randomDouble(in);
                }
            }
            return a;
        }
        case 2: {
            MxPtr a(mxCreateNumericMatrix(m, n, mxSINGLE_CLASS, mxREAL));
            auto* d = static_cast<float*>(mxGetData(a.get()));
            for (size_t i = 0; i < m * n; ++i) {
                d[i] = static_cast<float>(in.ConsumeFloatingPoint<float>());
            }
            return a;
        }
        case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: {
            static const mxClassID ids[] = {mxINT8_CLASS,  mxUINT8_CLASS,  mxINT16_CLASS, mxUINT16_CLASS,
                                            mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS};
            // Folding gives only 0 to 2, so kind is unchanged in these cases and the index runs
            // from 0 to 7.
            const mxClassID id = ids[kind - 3];
            MxPtr a(mxCreateNumericMatrix(m, n, id, mxREAL));
            void* d = mxGetData(a.get());
            switch (id) {
                case mxINT8_CLASS: fillIntegers<int8_t>(in, d, m * n); break;
                case mxUINT8_CLASS: fillIntegers<uint8_t>(in, d, m * n); break;
                case mxINT16_CLASS: fillIntegers<int16_t>(in, d, m * n); break;
                case mxUINT16_CLASS: fillIntegers<uint16_t>(in, d, m * n); break;
                case mxINT32_CLASS: fillIntegers<int32_t>(in, d, m * n); break;
                case mxUINT32_CLASS: fillIntegers<uint32_t>(in, d, m * n); break;
                case mxINT64_CLASS: fillIntegers<int64_t>(in, d, m * n); break;
                default: fillIntegers<uint64_t>(in, d, m * n); break;
            }
            return a;
        }
        case 11: {
            MxPtr a(mxCreateLogicalMatrix(m, n));
            mxLogical* d = mxGetLogicals(a.get());
            for (size_t i = 0; i < m * n; ++i) {
                d[i] = in.ConsumeBool();
            }
            return a;
        }
        case 12: {
            const mwSize dims[] = {m, n};
            MxPtr a(mxCreateCharArray(2, dims));
            mxChar* d = mxGetChars(a.get());
            for (size_t i = 0; i < m * n; ++i) {
                d[i] = in.ConsumeIntegral<mxChar>();
            }
            return a;
        }
        case 13: {
            MxPtr a(mxCreateCellMatrix(m, n));
            for (size_t i = 0; i < m * n; ++i) {
                if (in.ConsumeBool()) {  // an element may stay empty (NULL)
                    // release hands the element to the cell, which frees it along with itself;
                    // keeping the MxPtr as owner would free it twice.
                    mxSetCell(a.get(), i, randomArray(in, depth + 1).release());
                }
            }
            return a;
        }
        default: {
            const char* names[] = {"a", "b"};
            const int fields = in.ConsumeIntegralInRange<int>(0, 2);
            // Only the first names are used, as many as there are fields: 0 gives a struct without
            // fields, 1 a struct with just "a".
            MxPtr a(mxCreateStructMatrix(m, n, fields, names));
            for (size_t i = 0; i < m * n; ++i) {
                for (int f = 0; f < fields; ++f) {
                    if (in.ConsumeBool()) {
                        mxSetFieldByNumber(a.get(), i, f, randomArray(in, depth + 1).release());
                    }
                }
            }
            return a;
        }
    }
}

}  // namespace sfb_fuzz
