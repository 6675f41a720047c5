// Math: Gain, Sum, Product, Abs, Bias, UnaryMinus, MinMax, Saturate, DeadZone, Rounding, Math,
// Trigonometry, Sqrt. Element-wise over their inputs, a scalar input standing for every element;
// Sum, Product and MinMax with one input reduce it to a scalar. Gain and Product also multiply
// as matrices.
#include <algorithm>
#include <cmath>

#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

// Element i of input port p, a scalar input expanding.
inline double in(const BlockIo& io, size_t p, int_T i) { return io.u[p][io.uw[p] == 1 ? 0 : i]; }

// ---- Gain: K .* u, K * u or u * K ------------------------------------------------------------------

enum { kGainK, kGainMultiplication, kGainSampleTime, kGainOutType, kGainRounding, kGainSaturate };
// The enum above indexes the parameters, so the entries must stay in its order. gainConfigure also
// takes the list of Multiplication choices from here.
constexpr ParamSpec kGainParams[] = {
    {"Gain", "1"},
    {"Multiplication", "Element-wise(K.*u)", ParamKind::Text,
     "Element-wise(K.*u)|Matrix(K*u)|Matrix(u*K)|Matrix(K*u) (u vector)"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Inherit via internal rule", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

enum GainMode { kElementWise, kKTimesU, kUTimesK };

std::optional<ParamError> gainConfigure(BuiltinConfig& c) {
    const ParamValue& k = c.params[kGainK];
    const int choice = choiceIndex(kGainParams[kGainMultiplication].choices, c.params[kGainMultiplication].text);
    // A one-element gain scales element by element whatever form is chosen, since it has no useful
    // matrix shape. Otherwise choice 2 is u*K, and choices 1 and 3 are both K*u.
    c.mode = choice == 0 || k.values.size() == 1 ? kElementWise : choice == 2 ? kUTimesK : kKTimesU;
    if (c.mode == kElementWise) {
        return widthFromParams(c, {kGainK});
    }
    // The dimensions are narrowed to int_T just below, so any that would not fit are refused
    // first.
    if (k.rows > static_cast<size_t>(INT32_MAX) || k.cols > static_cast<size_t>(INT32_MAX)) {
        return ParamError{kGainK, "Gain has too many elements"};
    }
    const auto rows = static_cast<int_T>(k.rows);
    const auto cols = static_cast<int_T>(k.cols);
    // The matrix fixes both widths, so neither is left to be inferred. A 2x3 gain takes 3 elements
    // and gives 2 as K*u; as u*K it takes 2 and gives 3.
    c.width = WidthRule::Own;
    c.inputs = {c.mode == kKTimesU ? cols : rows};
    c.outputs = {c.mode == kKTimesU ? rows : cols};
    return std::nullopt;
}

const char* gainOutput(const BlockIo& io) {
    const real_T* u = io.u[0];
    if (io.mode == kElementWise) {
        const ParamView k = io.p[kGainK];
        const Input u0 = input(io, 0);
        return eachElement(io, [=](int_T i) { return k.at(static_cast<size_t>(i)) * u0[i]; });
    }
    // The matrix forms need the row and column counts, so they use the parameter value itself and
    // not the element view of the branch above. They also index u directly, since gainConfigure
    // fixed its width to match K.
    const ParamValue& k = io.c->params[kGainK];
    switch (io.mode) {
        case kKTimesU:
            return eachElement(io, [&](int_T r) {
                double sum = 0.0;
                for (size_t col = 0; col < k.cols; ++col) {
                    // The values are stored column by column, so row r of column col is at r + col
                    // * rows. In a 2x3 gain, row 1 of column 2 is at 1 + 2 * 2 = 5.
                    sum += k.values[static_cast<size_t>(r) + col * k.rows] * u[col];
                }
                return sum;
            });
        default:
            // Here u acts as a row, and output element col is the sum of u times column col of K.
            // The index formula is the same as for K*u; only the dimension that is summed over
            // changes.
            return eachElement(io, [&](int_T col) {
                double sum = 0.0;
                for (size_t r = 0; r < k.rows; ++r) {
                    sum += u[r] * k.values[r + static_cast<size_t>(col) * k.rows];
                }
                return sum;
            });
    }
}

StepFns gainLean(BlockIo& io, StepFns fns) {
    if (io.mode != kElementWise || !scalarPorts(io)) {
        return fns;
    }
    // The lambda below captures nothing, so the gain reaches it through io.a. A matrix gain never
    // gets here, because the check above leaves it to gainOutput.
    io.a = io.p[kGainK].at(0);
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = v.a * *v.u0;
                return nullptr;
            },
            nullptr};
}

// ---- Sum and Product: a sign or operator per input, from Inputs ------------------------------------

// Inputs as a count ("3": every input added or multiplied) or a list of `plus` and `minus`
// characters, '|' marking a spacer; each input's factor goes into k (+1 or -1). One input
// reduces its elements to a scalar.
std::optional<ParamError> signsFrom(BuiltinConfig& c, size_t param, char plus, char minus) {
    // For Sum, "3" gives the factors 1, 1, 1 and "+-|+" gives 1, -1, 1, three inputs in both
    // cases. The length of k is then the number of ports, and the output functions rely on that.
    const std::string& text = c.params[param].text;
    c.k.clear();
    // The count is tried first, and text that is not accepted as one is read character by
    // character. Digits are not valid there, so a refused count ends in the error below.
    if (const auto n = countFrom(text, 1, 65536)) {
        c.k.assign(static_cast<size_t>(*n), 1.0);
    } else {
        for (char ch : text) {
            if (ch == plus || ch == minus) {
                c.k.push_back(ch == plus ? 1.0 : -1.0);
            } else if (ch != '|' && ch != ' ') {
                // Clearing k throws away the factors gathered before the bad character. The empty
                // list then serves as the single sign of failure, for this case and for text that
                // holds only spacers or nothing.
                c.k.clear();
                break;
            }
        }
    }
    if (c.k.empty()) {
        return ParamError{param, std::string("Inputs ") + quote(text) + " is neither a count of inputs nor a list of '" +
                                     plus + "' and '" + minus + "'"};
    }
    c.inputs.assign(c.k.size(), DYNAMICALLY_SIZED);
    // One input is reduced to a single value, so its output width is fixed at 1 and does not
    // follow the input.
    if (c.k.size() == 1) {
        c.width = WidthRule::Own;
        c.outputs = {1};
    }
    return std::nullopt;
}

enum { kSumIconShape, kSumInputs, kSumCollapseMode, kSumSampleTime, kSumOutType, kSumRounding, kSumSaturate };
constexpr ParamSpec kSumParams[] = {
    {"IconShape", "rectangular", ParamKind::Text},
    {"Inputs", "++", ParamKind::Text},
    {"CollapseMode", "All dimensions", ParamKind::Text, "All dimensions"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Inherit via internal rule", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

std::optional<ParamError> sumConfigure(BuiltinConfig& c) { return signsFrom(c, kSumInputs, '+', '-'); }

const char* sumOutput(const BlockIo& io) {
    const std::span<const double> sign = io.k;
    // The elements are summed first and the sign is applied to the total: with "-" the input 1, 2,
    // 3 gives -6. The conversion to the output type comes last, so it acts on the finished sum and
    // not on each step.
    if (sign.size() == 1) {
        double sum = 0.0;
        for (int_T i = 0; i < io.uw[0]; ++i) {
            sum += io.u[0][i];
        }
        io.y[0][0] = toOutputType(sign[0] * sum, io.out_type);
        return nullptr;
    }
    // Two inputs avoid the loop over ports that the general case runs for each element. The signs
    // are copied out, so the lambda holds everything it needs by value.
    if (sign.size() == 2) {
        const Input a = input(io, 0);
        const Input b = input(io, 1);
        const double sa = sign[0];
        const double sb = sign[1];
        return eachElement(io, [=](int_T i) { return sa * a[i] + sb * b[i]; });
    }
    // The general case works for any number of ports, with k supplying the factor of each. Signs
    // "+-+" with elements 5, 2 and 1 give 5 - 2 + 1 = 4.
    return eachElement(io, [&](int_T i) {
        double sum = 0.0;
        for (size_t p = 0; p < sign.size(); ++p) {
            sum += sign[p] * in(io, p, i);
        }
        return sum;
    });
}

// Two scalar inputs: a + b when both add (as 1 * a + 1 * b is), else with their signs.
StepFns sumLean(BlockIo& io, StepFns fns) {
    if (io.k.size() != 2 || !scalarPorts(io)) {
        return fns;
    }
    // The signs are stored before a form is picked, since the second lambda has no other way to
    // get them.
    io.a = io.k[0];
    io.b = io.k[1];
    if (io.a == 1.0 && io.b == 1.0) {
        return {[](const BlockIo& v) -> const char* {
                    *v.y0 = *v.u0 + *v.u1;
                    return nullptr;
                },
                nullptr};
    }
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = v.a * *v.u0 + v.b * *v.u1;
                return nullptr;
            },
            nullptr};
}

enum { kProductInputs, kProductMultiplication, kProductCollapseMode, kProductSampleTime, kProductOutType,
       kProductRounding, kProductSaturate };
constexpr ParamSpec kProductParams[] = {
    {"Inputs", "2", ParamKind::Text},
    {"Multiplication", "Element-wise(.*)", ParamKind::Text, "Element-wise(.*)|Matrix(*)"},
    {"CollapseMode", "All dimensions", ParamKind::Text, "All dimensions"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Same as first input", ParamKind::Text},
    {"RndMeth", "Zero", ParamKind::Text, kRoundings},
    kSaturate,
};

enum ProductMode { kElementWiseProduct, kMatrixProduct };

std::optional<ParamError> productConfigure(BuiltinConfig& c) {
    c.mode = choiceIndex(kProductParams[kProductMultiplication].choices, c.params[kProductMultiplication].text);
    // The order matters here. For a single input signsFrom sets a fixed output width of 1, and the
    // matrix branch below must then overwrite both the rule and the width, because a matrix
    // product takes its size from the shapes. An error from signsFrom is still returned at the
    // end.
    auto e = signsFrom(c, kProductInputs, '*', '/');
    if (c.mode == kMatrixProduct) {
        c.width = WidthRule::Shaped;
        c.outputs = {DYNAMICALLY_SIZED};
    }
    return e;
}

// Matrix(*): the inputs multiplied as matrices left to right, '/' multiplying by the inverse
// (so "*/" is u1 inv(u2), "/*" inv(u1) u2). A one-element input is a scalar that scales the
// product; a matrix keeps the dimensions it travels with; a 1-D vector of n elements is an n x 1
// column, but a 1 x n row where it is the left factor of what has n rows. Settle keeps in k2
// the largest product's size, the largest inverse's order, then each input's rows and columns
// (0 and 0 for a scalar); the states are the room the output works in.
enum { kPlanProduct, kPlanInverse, kPlanFactors };

std::string dimsText(int_T rows, int_T cols) { return std::to_string(rows) + "x" + std::to_string(cols); }

// The product's dimensions, else nothing and (when `error` is given) why not. `plan` gets k2's
// layout.
std::optional<Dims> matrixProduct(const BuiltinConfig& c, std::span<const int_T> in, std::span<const Dims> dims,
                                  CompactVector<double>* plan, std::string* error) {
    // An input without known matrix dimensions is described by its width alone, with 0 columns to
    // mark that its orientation is still open. The size check covers a dims list shorter than the
    // list of inputs.
    const auto given = [&](size_t j) {
        return j < dims.size() && dims[j].matrix() ? dims[j] : Dims{in[j], 0};  // cols 0: 1-D
    };
    // productShape passes no error string, so the text is stored only when there is somewhere to
    // put it. The empty result alone reports the failure in that case.
    const auto fail = [&](const std::string& why) -> std::optional<Dims> {
        if (error != nullptr) {
            *error = "Multiplication 'Matrix(*)': " + why;
        }
        return std::nullopt;
    };
    // The plan starts with a product size of 1 and an inverse order of 0, the values that remain
    // when all inputs are scalars. Each input then appends two entries, which puts input j at
    // kPlanFactors + 2 * j.
    std::vector<double> out = {1.0, 0.0};
    Dims p;
    std::string so_far;
    for (size_t j = 0; j < in.size(); ++j) {
        if (in[j] == 0) {
            return fail("input port " + std::to_string(j + 1) + " is empty");
        }
        // Scalars do not change the dimensions of the product and are skipped when shapes are
        // matched. Their pair of zeros still has to be appended, or the entries of later inputs
        // would move; matrixProductOutput reads zero rows as the mark of a scalar.
        if (in[j] == 1) {
            out.insert(out.end(), {0.0, 0.0});
            continue;
        }
        Dims f = given(j);
        if (f.cols == 0) {  // a 1-D vector: a column, or a row left of what has as many rows
            int_T next_rows = 0;
            // Scalars in between do not count as the next factor, so the search goes on until it
            // meets an input with rows.
            for (size_t n = j + 1; n < in.size() && next_rows == 0; ++n) {
                next_rows = in[n] == 1 ? 0 : given(n).rows;
            }
            // Two vectors of 3 become 1x3 and 3x1, an inner product of 1x1. Vectors of 3 and 2
            // become 3x1 and 1x2, an outer product of 3x2. After a product with several columns, a
            // vector is always taken as a column.
            const bool row = p.matrix() ? p.cols == 1 : next_rows == f.rows;
            f = row ? Dims{1, f.rows} : Dims{f.rows, 1};
        }
        const std::string port = "input port " + std::to_string(j + 1) + " is " + dimsText(f.rows, f.cols);
        // A vector is 1 x n or n x 1 by now, with n above 1, so dividing by one always ends here.
        if (c.k[j] < 0 && f.rows != f.cols) {
            return fail(port + ", and only a square matrix has an inverse");
        }
        if (p.matrix() && p.cols != f.rows) {
            return fail(port + ", but what it multiplies (" + so_far + ") is " + dimsText(p.rows, p.cols) +
                        ": it needs " + std::to_string(p.cols) + " rows");
        }
        // The running product keeps the rows of its first factor and takes the columns of the
        // latest one.
        p = p.matrix() ? Dims{p.rows, f.cols} : f;
        so_far = j == 0 ? "input port 1" : "input ports 1 to " + std::to_string(j + 1);
        // The largest intermediate result counts, not just the last: 3x1 times 1x3 times 3x1
        // passes through 3, 9 and 3 elements, so the room must be 9. The cast makes the
        // multiplication run in double, where it cannot overflow an integer.
        out[kPlanProduct] = std::max(out[kPlanProduct], static_cast<double>(p.rows) * p.cols);
        if (c.k[j] < 0) {
            out[kPlanInverse] = std::max(out[kPlanInverse], static_cast<double>(f.rows));
        }
        out.insert(out.end(), {static_cast<double>(f.rows), static_cast<double>(f.cols)});
    }
    if (plan != nullptr) {
        *plan = std::move(out);
    }
    // With scalars only, no factor ever set the dimensions, and the result is a single element.
    return p.matrix() ? p : Dims{1, 1};
}

// Runs the same shape rules as productSettle but keeps neither the plan nor the message, so the
// two cannot disagree about the dimensions.
std::optional<Dims> productShape(const BuiltinConfig& c, std::span<const int_T> in, std::span<const Dims> dims) {
    return matrixProduct(c, in, dims, nullptr, nullptr);
}

std::optional<std::string> productSettle(BuiltinConfig& c, std::span<const int_T> in, std::span<const int_T> out) {
    if (c.mode != kMatrixProduct) {
        return std::nullopt;
    }
    std::string error;
    // This call also fills k2, which matrixProductOutput depends on. k2 is written only when all
    // the shapes fit.
    const auto shape = matrixProduct(c, in, c.input_dims, &c.k2, &error);
    if (!shape) {
        return error;
    }
    // The product is formed in 64 bits, since two int_T dimensions can multiply to more than int_T
    // holds.
    if (int64_t{shape->rows} * shape->cols != out[0]) {
        return "Multiplication 'Matrix(*)': the product is " + dimsText(shape->rows, shape->cols) +
               ", but the output has width " + std::to_string(out[0]);
    }
    const double order = c.k2[kPlanInverse];
    c.states = static_cast<size_t>(2.0 * c.k2[kPlanProduct] + 2.0 * order * order);
    return std::nullopt;
}

// inv(m) of order n into `inverse`, by Gauss-Jordan elimination with partial pivoting in `work`;
// a singular matrix gives elements that are not finite.
void invert(const real_T* m, size_t n, real_T* work, real_T* inverse) {
    // Elimination destroys the matrix it works on, so m, which is an input signal, is copied
    // first. All three arrays are stored by columns.
    std::copy_n(m, n * n, work);
    for (size_t i = 0; i < n * n; ++i) {
        // Starts from the identity matrix. In column order the diagonal sits at multiples of n +
        // 1, which for n = 3 are the positions 0, 4 and 8.
        inverse[i] = i % (n + 1) == 0 ? 1.0 : 0.0;
    }
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r) {
            // Only rows from col down are candidates, because the rows above already hold finished
            // pivots. Taking the largest magnitude avoids dividing by a zero or tiny element when
            // a better row exists.
            pivot = std::fabs(work[r + col * n]) > std::fabs(work[pivot + col * n]) ? r : pivot;
        }
        // The same row exchange is made in both matrices, as is every later step; this is what
        // turns the identity into the inverse. Nothing is swapped when the pivot is already in
        // place.
        for (size_t c = 0; c < n && pivot != col; ++c) {
            std::swap(work[col + c * n], work[pivot + c * n]);
            std::swap(inverse[col + c * n], inverse[pivot + c * n]);
        }
        // The pivot is copied because the loop overwrites it when c reaches col. Dividing by the
        // element itself would leave the columns after it unscaled.
        const double d = work[col + col * n];
        for (size_t c = 0; c < n; ++c) {
            work[col + c * n] /= d;
            inverse[col + c * n] /= d;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed afterwards. The factor f is read before the loop for the same reason as d: the
        // loop changes the element it came from.
        for (size_t r = 0; r < n; ++r) {
            const double f = work[r + col * n];
            for (size_t c = 0; r != col && f != 0.0 && c < n; ++c) {
                work[r + c * n] -= f * work[col + c * n];
                inverse[r + c * n] -= f * inverse[col + c * n];
            }
        }
    }
}

const char* matrixProductOutput(const BlockIo& io) {
    const auto room = static_cast<size_t>(io.k2[kPlanProduct]);
    const auto order = static_cast<size_t>(io.k2[kPlanInverse]);
    // The states are divided as productSettle sized them: two product buffers of `room` values,
    // then the elimination work area, then the inverse. They are scratch space only and carry
    // nothing from one step to the next.
    real_T* products[2] = {io.x, io.x + room};
    real_T* work = io.x + 2 * room;
    real_T* inverse = work + order * order;
    double scale = 1.0;
    real_T* p = nullptr;
    size_t rows = 0;
    size_t cols = 0;
    for (size_t j = 0; j < io.u.size(); ++j) {
        const auto fr = static_cast<size_t>(io.k2[kPlanFactors + 2 * j]);
        const auto fc = static_cast<size_t>(io.k2[kPlanFactors + 2 * j + 1]);
        const real_T* f = io.u[j];
        if (fr == 0) {
            // Scalar factors commute with matrices, so they are gathered into one number wherever
            // they stand in the list and applied once at the end. A '/' input divides it.
            scale = io.k[j] > 0 ? scale * f[0] : scale / f[0];
            continue;
        }
        if (io.k[j] < 0) {
            // All divisors share this one buffer. That works because each inverse is copied or
            // multiplied into a product buffer before the next input is handled.
            invert(f, fr, work, inverse);
            f = inverse;
        }
        // The first matrix factor is copied and not just pointed to, since an inverse held in the
        // shared buffer would be overwritten by the next '/' input.
        if (p == nullptr) {
            p = products[0];
            std::copy_n(f, fr * fc, p);
            rows = fr;
        } else {
            // The two buffers take turns. Every element of the new product needs a whole row of
            // the old one, so writing over p in place would spoil values still to be read.
            real_T* q = p == products[0] ? products[1] : products[0];
            for (size_t c = 0; c < fc; ++c) {
                for (size_t r = 0; r < rows; ++r) {
                    double sum = 0.0;
                    for (size_t m = 0; m < cols; ++m) {
                        // Both operands are stored by columns: p has `rows` rows and f has fr. The
                        // inner loop runs over the columns of p, which matrixProduct has already
                        // checked to be equal to fr.
                        sum += p[r + m * rows] * f[m + c * fr];
                    }
                    q[r + c * rows] = sum;
                }
            }
            p = q;
        }
        // This comes after the multiplication, which still needs the column count of the old
        // product.
        cols = fc;
    }
    // With no matrix factor among the inputs, the gathered scalar is the whole result.
    if (p == nullptr) {
        io.y[0][0] = toOutputType(scale, io.out_type);
        return nullptr;
    }
    return eachElement(io, [=](int_T i) { return scale * p[i]; });
}

const char* productOutput(const BlockIo& io) {
    if (io.mode == kMatrixProduct) {
        return matrixProductOutput(io);
    }
    const std::span<const double> op = io.k;
    // With one input the operator acts on the whole product: for the elements 2 and 4, "*" gives 8
    // and "/" gives 1 / 8 = 0.125. An input without elements leaves the starting value 1.
    if (op.size() == 1) {
        double product = 1.0;
        for (int_T i = 0; i < io.uw[0]; ++i) {
            product *= io.u[0][i];
        }
        io.y[0][0] = toOutputType(op[0] > 0 ? product : 1.0 / product, io.out_type);
        return nullptr;
    }
    if (op.size() == 2 && op[0] > 0 && op[1] > 0) {
        const Input a = input(io, 0);
        const Input b = input(io, 1);
        return eachElement(io, [=](int_T i) { return a[i] * b[i]; });
    }
    return eachElement(io, [&](int_T i) {
        double product = 1.0;
        for (size_t p = 0; p < op.size(); ++p) {
            product = op[p] > 0 ? product * in(io, p, i) : product / in(io, p, i);
        }
        return product;
    });
}

StepFns productLean(BlockIo& io, StepFns fns) {
    // The size test stands before the reads of k[0] and k[1], which exist only when there are two
    // inputs. Any division or matrix product stays with productOutput.
    if (io.mode != kElementWiseProduct || io.k.size() != 2 || !(io.k[0] > 0 && io.k[1] > 0) || !scalarPorts(io)) {
        return fns;
    }
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = *v.u0 * *v.u1;
                return nullptr;
            },
            nullptr};
}

// ---- one-input element-wise functions ------------------------------------------------------------

constexpr ParamSpec kAbsParams[] = {
    kInheritedSampleTime, {"OutDataTypeStr", "Inherit: Same as input", ParamKind::Text}, kSaturate,
};
// The input is indexed directly, because it is the only operand and there is nothing wider for a
// scalar to expand to. Bias and Saturate differ: their parameters can be wider than u.
const char* absOutput(const BlockIo& io) {
    const real_T* u = io.u[0];
    return eachElement(io, [=](int_T i) { return std::fabs(u[i]); });
}

StepFns absLean(BlockIo& io, StepFns fns) {
    if (!scalarPorts(io)) {
        return fns;
    }
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = std::fabs(*v.u0);
                return nullptr;
            },
            nullptr};
}

constexpr ParamSpec kUnaryMinusParams[] = {kInheritedSampleTime, kSaturate};
const char* unaryMinusOutput(const BlockIo& io) {
    const real_T* u = io.u[0];
    return eachElement(io, [=](int_T i) { return -u[i]; });
}

enum { kBiasValue };
constexpr ParamSpec kBiasParams[] = {{"Bias", "0"}, kInheritedSampleTime, kSaturate};
// The bias takes part in setting the width, so biasOutput may meet a scalar u with a vector bias,
// or the reverse. It therefore reads both through accessors that take the output index.
std::optional<ParamError> biasConfigure(BuiltinConfig& c) { return widthFromParams(c, {kBiasValue}); }
const char* biasOutput(const BlockIo& io) {
    const ParamView b = io.p[kBiasValue];
    const Input u = input(io, 0);
    return eachElement(io, [=](int_T i) { return u[i] + b.at(static_cast<size_t>(i)); });
}

StepFns biasLean(BlockIo& io, StepFns fns) {
    if (!scalarPorts(io)) {
        return fns;
    }
    // The bias is stored in io.a for the form below, which reads no parameters itself. One element
    // is enough when the ports are scalar.
    io.a = io.p[kBiasValue].at(0);
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = *v.u0 + v.a;
                return nullptr;
            },
            nullptr};
}

// Saturate lists its upper limit first, while DeadZone lists its lower one first. The shared
// helpers take the two indices as arguments for this reason, and each enum must follow its own
// parameter list.
enum { kSatUpper, kSatLower };
constexpr ParamSpec kSaturateParams[] = {
    {"UpperLimit", "0.5"}, {"LowerLimit", "-0.5"}, kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Same as input", ParamKind::Text}, {"RndMeth", "Floor", ParamKind::Text, kRoundings},
};

// Two limits that expand together; the lower must not be above the upper.
std::optional<ParamError> limitsConfigure(BuiltinConfig& c, size_t lower, size_t upper) {
    // The widths are dealt with first, since limits can be compared pair by pair only once they
    // are known to expand together.
    if (auto e = widthFromParams(c, {upper, lower})) {
        return e;
    }
    return limitsInOrder(c, lower, upper);
}

// Output 0 from f(u, lower, upper), element by element.
template <class F>
const char* withLimits(const BlockIo& io, size_t lower, size_t upper, F f) {
    // The indices are passed as lower then upper, the order in which f receives the values,
    // whichever limit the type's parameter list puts first.
    const ParamView hi = io.p[upper];
    const ParamView lo = io.p[lower];
    const Input u = input(io, 0);
    return eachElement(io, [=](int_T i) { return f(u[i], lo.at(static_cast<size_t>(i)), hi.at(static_cast<size_t>(i))); });
}

std::optional<ParamError> saturateConfigure(BuiltinConfig& c) { return limitsConfigure(c, kSatLower, kSatUpper); }
const char* saturateOutput(const BlockIo& io) {
    return withLimits(io, kSatLower, kSatUpper, clamped);
}

StepFns saturateLean(BlockIo& io, StepFns fns) {
    if (!scalarPorts(io)) {
        return fns;
    }
    // The lower limit goes into a and the upper into b, and the form passes them on in that order.
    // It calls the same clamped() as saturateOutput, so both paths give the same value.
    io.a = io.p[kSatLower].at(0);
    io.b = io.p[kSatUpper].at(0);
    return {[](const BlockIo& v) -> const char* {
                *v.y0 = clamped(*v.u0, v.a, v.b);
                return nullptr;
            },
            nullptr};
}

enum { kDeadLower, kDeadUpper };
constexpr ParamSpec kDeadZoneParams[] = {{"LowerValue", "-0.5"}, {"UpperValue", "0.5"}, kInheritedSampleTime};
std::optional<ParamError> deadZoneConfigure(BuiltinConfig& c) { return limitsConfigure(c, kDeadLower, kDeadUpper); }
const char* deadZoneOutput(const BlockIo& io) {
    // Outside the zone the output is the distance to the nearer limit, so it does not jump at the
    // edges. With limits -0.5 and 0.5, an input of 2 gives 1.5, -1 gives -0.5, and 0.3 or either
    // limit itself gives 0.
    return withLimits(io, kDeadLower, kDeadUpper,
                      [](double u, double l, double h) { return u > h ? u - h : u < l ? u - l : 0.0; });
}

// ---- MinMax -----------------------------------------------------------------------------------------

enum { kMinMaxFunction, kMinMaxInputs };
constexpr ParamSpec kMinMaxParams[] = {
    {"Function", "min", ParamKind::Text, "min|max"},
    {"Inputs", "1", ParamKind::Count},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Inherit via internal rule", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

std::optional<ParamError> minMaxConfigure(BuiltinConfig& c) {
    // The position in "min|max" is the mode, so 0 is min and 1 is max; minMaxOutput tests for 1.
    c.mode = choiceIndex(kMinMaxParams[kMinMaxFunction].choices, c.params[kMinMaxFunction].text);
    int n = 0;
    if (auto e = countParam(c, kMinMaxInputs, 1, 65536, n)) {
        return e;
    }
    c.inputs.assign(static_cast<size_t>(n), DYNAMICALLY_SIZED);
    // One input is searched across its own elements, which gives a single value. With more inputs
    // the comparison runs across the ports and the output keeps their width.
    if (n == 1) {
        c.width = WidthRule::Own;
        c.outputs = {1};
    }
    return std::nullopt;
}

// Not-a-number is passed over, as the platform's min and max do.
const char* minMaxOutput(const BlockIo& io) {
    const bool max = io.mode == 1;
    const auto pick = [max](double a, double b) { return max ? std::fmax(a, b) : std::fmin(a, b); };
    if (io.u.size() == 1) {
        // The search starts from the first element and not from 0, which would win the max of
        // all-negative values. A NaN in first place does no harm, since fmin and fmax return the
        // other operand. An input without elements gives 0.
        double best = io.uw[0] > 0 ? io.u[0][0] : 0.0;
        for (int_T i = 1; i < io.uw[0]; ++i) {
            best = pick(best, io.u[0][i]);
        }
        io.y[0][0] = toOutputType(best, io.out_type);
        return nullptr;
    }
    return eachElement(io, [&](int_T i) {
        double best = in(io, 0, i);
        for (size_t p = 1; p < io.u.size(); ++p) {
            best = pick(best, in(io, p, i));
        }
        return best;
    });
}

// ---- Rounding, Math, Trigonometry, Sqrt: a function chosen by Operator ----------------------------

using Unary = double (*)(double);
using Binary = double (*)(double, double);

double fix(double v) { return std::trunc(v); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundAway(double v) { return std::round(v); }
double tenTo(double v) { return std::pow(10.0, v); }
double square(double v) { return v * v; }
double same(double v) { return v; }
double reciprocal(double v) { return 1.0 / v; }
// The result takes the sign of a, as fmod does: -7 and 3 give -1. A zero divisor gives NaN, unlike
// modulo, which returns a.
double remainder(double a, double b) { return b == 0.0 ? std::nan("") : std::fmod(a, b); }
// The result takes the sign of b. For -7 and 3, fmod gives -1, the signs differ, and adding 3
// gives 2; for 7 and -3 it gives 1, which becomes -2. The test for a nonzero r keeps exact
// multiples at 0 and stops them from becoming b.
double modulo(double a, double b) {
    if (b == 0.0) {
        return a;
    }
    const double r = std::fmod(a, b);
    return r != 0.0 && ((r < 0) != (b < 0)) ? r + b : r;
}
// The root is taken of the magnitude and the sign put back, so -4 gives -2 where a plain square
// root would give NaN.
double signedSqrt(double v) { return std::copysign(std::sqrt(std::fabs(v)), v); }
double rSqrt(double v) { return 1.0 / std::sqrt(v); }
double sqrtOf(double v) { return std::sqrt(v); }

// Each table entry sets exactly one of the two pointers. operatorConfigure and operatorOutput both
// tell the number of inputs by whether `binary` is set.
struct Operator {
    Unary unary = nullptr;    // one input
    Binary binary = nullptr;  // two inputs
};

// The element-wise output of the operator at index `mode` of the type's table.
template <const Operator* table>
const char* operatorOutput(const BlockIo& io) {
    // The mode is used as an index without a check, so it must come from operatorConfigure run
    // with the same table.
    const Operator op = table[io.mode];
    if (op.binary != nullptr) {
        const Input a = input(io, 0);
        const Input b = input(io, 1);
        return eachElement(io, [=](int_T i) { return op.binary(a[i], b[i]); });
    }
    const real_T* u = io.u[0];
    return eachElement(io, [=](int_T i) { return op.unary(u[i]); });
}

template <const Operator* table>
std::optional<ParamError> operatorConfigure(BuiltinConfig& c) {
    // The choice list is taken from the type's first parameter, so Operator must stay first in
    // every type that uses this template. The names in that list must match the table entry for
    // entry.
    c.mode = choiceIndex(c.type->params[0].choices, c.params[0].text);
    // A two-operand function needs a second port. For the others the inputs of the type's entry
    // are left as they are.
    if (table[c.mode].binary != nullptr) {
        c.inputs.assign(2, DYNAMICALLY_SIZED);
    }
    return std::nullopt;
}

// In the order floor, ceil, round, fix of kRoundingParams below.
constexpr Operator kRoundingOps[] = {
    {[](double v) { return std::floor(v); }},
    {[](double v) { return std::ceil(v); }},
    {roundAway},
    {fix},
};
constexpr ParamSpec kRoundingParams[] = {{"Operator", "floor", ParamKind::Text, "floor|ceil|round|fix"},
                                         kInheritedSampleTime};

// In the order of the Operator choices in kMathParams. The signals are real and handled element by
// element, so magnitude^2 is the same as square, and conj, transpose and hermitian pass the values
// through.
constexpr Operator kMathOps[] = {
    {[](double v) { return std::exp(v); }},
    {[](double v) { return std::log(v); }},
    {tenTo},
    {[](double v) { return std::log10(v); }},
    {square},
    {square},
    {nullptr, [](double a, double b) { return std::pow(a, b); }},
    {same},
    {reciprocal},
    {nullptr, [](double a, double b) { return std::hypot(a, b); }},
    {nullptr, remainder},
    {nullptr, modulo},
    {same},
    {same},
    {sqrtOf},
};
constexpr ParamSpec kMathParams[] = {
    {"Operator", "exp", ParamKind::Text,
     "exp|log|10^u|log10|magnitude^2|square|pow|conj|reciprocal|hypot|rem|mod|transpose|hermitian|sqrt"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Same as first input", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

// sincos has two outputs and no entry here; trigonometryOutput handles it.
constexpr Operator kTrigOps[] = {
    {[](double v) { return std::sin(v); }},
    {[](double v) { return std::cos(v); }},
    {[](double v) { return std::tan(v); }},
    {[](double v) { return std::asin(v); }},
    {[](double v) { return std::acos(v); }},
    {[](double v) { return std::atan(v); }},
    {nullptr, [](double a, double b) { return std::atan2(a, b); }},
    {[](double v) { return std::sinh(v); }},
    {[](double v) { return std::cosh(v); }},
    {[](double v) { return std::tanh(v); }},
    {[](double v) { return std::asinh(v); }},
    {[](double v) { return std::acosh(v); }},
    {[](double v) { return std::atanh(v); }},
    {[](double v) { return std::sin(v); }},
};
// The position of sincos in the Operator choices below. operatorConfigure looks at the table entry
// at this index too, to count the inputs, so the table needs a one-input entry there even though
// its function is not used for the output.
enum { kTrigSinCos = 13 };
constexpr ParamSpec kTrigParams[] = {
    {"Operator", "sin", ParamKind::Text, "sin|cos|tan|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|acosh|atanh|sincos"},
    kInheritedSampleTime,
};

std::optional<ParamError> trigonometryConfigure(BuiltinConfig& c) {
    // This must run first, because it sets the mode that the next test reads.
    auto e = operatorConfigure<kTrigOps>(c);
    if (c.mode == kTrigSinCos) {
        c.outputs.assign(2, DYNAMICALLY_SIZED);
    }
    return e;
}

const char* trigonometryOutput(const BlockIo& io) {
    // This case is taken before operatorOutput, which would fill output 0 only. Both outputs
    // follow the width of the single input, so one loop serves them.
    if (io.mode == kTrigSinCos) {
        for (int_T i = 0; i < io.yw[0]; ++i) {
            io.y[0][i] = std::sin(io.u[0][i]);
            io.y[1][i] = std::cos(io.u[0][i]);
        }
        return nullptr;
    }
    return operatorOutput<kTrigOps>(io);
}

// In the order sqrt, signedSqrt, rSqrt of the choices below. For a negative input the first and
// last give NaN and signedSqrt gives a negative root; for 0, rSqrt gives an infinity.
constexpr Operator kSqrtOps[] = {
    {sqrtOf},
    {signedSqrt},
    {rSqrt},
};
constexpr ParamSpec kSqrtParams[] = {
    {"Operator", "sqrt", ParamKind::Text, "sqrt|signedSqrt|rSqrt"},
    kInheritedSampleTime,
    {"OutDataTypeStr", "Inherit: Same as input", ParamKind::Text},
    {"RndMeth", "Floor", ParamKind::Text, kRoundings},
    kSaturate,
};

// Abs and UnaryMinus have no configure function, since none of their parameters changes the ports
// or the mode. Where a lean function is given, it may still hand back the general output, so each
// type needs one.
constexpr BuiltinType kMath[] = {
    {.name = "Gain", .params = kGainParams, .configure = gainConfigure, .output = gainOutput, .lean = gainLean},
    {.name = "Sum", .params = kSumParams, .configure = sumConfigure, .output = sumOutput, .lean = sumLean},
    {.name = "Product", .params = kProductParams, .configure = productConfigure, .settle = productSettle,
     .shape = productShape, .output = productOutput, .lean = productLean},
    {.name = "Abs", .params = kAbsParams, .output = absOutput, .lean = absLean},
    {.name = "Bias", .params = kBiasParams, .configure = biasConfigure, .output = biasOutput, .lean = biasLean},
    {.name = "UnaryMinus", .params = kUnaryMinusParams, .output = unaryMinusOutput},
    {.name = "MinMax", .params = kMinMaxParams, .configure = minMaxConfigure, .output = minMaxOutput},
    {.name = "Saturate", .params = kSaturateParams, .configure = saturateConfigure, .output = saturateOutput,
     .lean = saturateLean},
    {.name = "DeadZone", .params = kDeadZoneParams, .configure = deadZoneConfigure, .output = deadZoneOutput},
    {.name = "Rounding", .params = kRoundingParams, .configure = operatorConfigure<kRoundingOps>,
     .output = operatorOutput<kRoundingOps>},
    {.name = "Math", .params = kMathParams, .configure = operatorConfigure<kMathOps>,
     .output = operatorOutput<kMathOps>},
    {.name = "Trigonometry", .params = kTrigParams, .configure = trigonometryConfigure,
     .output = trigonometryOutput},
    {.name = "Sqrt", .params = kSqrtParams, .configure = operatorConfigure<kSqrtOps>,
     .output = operatorOutput<kSqrtOps>},
};

}  // namespace

// The span refers to a table with static storage, so it remains valid after the call.
std::span<const BuiltinType> builtin::math() { return kMath; }

}  // namespace sfhost::model
