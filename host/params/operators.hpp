// The language's operators on arrays: arithmetic with its class rules, comparisons, logical
// operators, transposes, ranges; and element selection (gather), shared by indexing and the
// functions that rearrange arrays. Internal to host/params.
#pragma once

#include <cstddef>
#include <vector>

#include "values.hpp"

namespace sfhost::values {

enum class Op {
    Add, Sub, Mul, Div, LeftDiv, Pow,           // + - * / \ ^
    ElemMul, ElemDiv, ElemLeftDiv, ElemPow,     // .* ./ .\ .^
    Eq, Ne, Lt, Le, Gt, Ge,                      // == ~= < <= > >=
    And, Or,                                     // & |
    Plus, Minus, Not,                            // unary + - ~
    Transpose, ConjTranspose,                    // .' '
};
const char* opText(Op op);

MxPtr binaryOp(Op op, const mxArray* a, const mxArray* b, size_t pos, const Budget& budget);
MxPtr unaryOp(Op op, const mxArray* a, size_t pos, const Budget& budget);

// The truth of a value in && and || and in conditions: a logical scalar's value; for a
// numeric scalar, whether it is non-zero. Throws for anything else.
bool truth(const mxArray* a, Op context, size_t pos);

// a:step:b with the language's element count.
MxPtr range(const mxArray* a, const mxArray* step, const mxArray* b, size_t pos, const Budget& budget);

// An m-by-n array of src's class whose element k is src's element from[k] (column-major),
// with cell contents and struct fields copied.
MxPtr gather(const mxArray* src, const std::vector<size_t>& from, size_t m, size_t n, size_t pos);

// Elements as doubles (real parts), for functions and indices.
std::vector<double> realValues(const mxArray* a);
// Requires a numeric, char or logical array (not a cell or struct) for `what`.
void requireValue(const mxArray* a, const std::string& what, size_t pos);

}  // namespace sfhost::values
