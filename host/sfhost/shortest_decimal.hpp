// The shortest decimal that reads back as a given double, the one std::to_chars writes: its
// digits scaled to seventeen (trailing zeros included) and the power of ten of the first one.
//
// For every normal double other than a power of two (the interval of decimals that read back
// as it is then symmetric) it is computed without a branch that depends on the value: one
// 128-bit power of ten, three products of it with the value and with the two ends of its
// interval, each rounded to odd so that "exactly" and "a little above" stay apart, and then
// the choice between the decimal of one digit fewer, the digits below and the digits above,
// made with comparisons and conditional moves. A branch there would go either way at random
// over values of full precision, and each miss would throw away the work begun after it. The
// rare values (subnormals, powers of two) take fmt's Dragonbox instead.
//
// Why the products are enough: the value is c * 2^q with c < 2^53. With k = floor(q log10 2),
// c * 2^q / 10^k has 16 or 17 digits before its point, and the interval's width there is at
// least one unit and below ten. So the interval holds at most one multiple of ten; when it
// holds one, that is the shortest decimal (its trailing zeros are taken off by the caller).
// Otherwise the shortest ones are among the two integers on either side of the value, and
// the nearer one is taken, the even one on a tie, as std::to_chars does. The powers of ten
// are fmt's (10^e rounded up to 128 bits, exact where 10^e fits); with them the rounded-to-odd
// products are the exact ones rounded to odd, since a product that is not a whole number of
// units lies at least 2^-63 of a unit away from one, and the power's error adds less than
// 2^-64.
#pragma once

#include <bit>
#include <cstdint>

#include <fmt/format.h>

namespace sfhost::cli {

// A positive decimal digits * 10^(point - 16): `digits` in [10^16, 10^17).
struct Decimal17 {
    uint64_t digits;
    int point;
};

namespace shortest_detail {

struct Wide {
    uint64_t high;
    uint64_t low;
};

// The 128-bit product of two words: the compiler's 128-bit integer where it has one,
// elsewhere four products of halves.
[[gnu::always_inline]] inline Wide multiply(uint64_t a, uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    __extension__ typedef unsigned __int128 U128;
    const U128 p = U128{a} * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
    const uint64_t a0 = a & 0xFFFFFFFFu;
    const uint64_t a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu;
    const uint64_t b1 = b >> 32;
    const uint64_t p00 = a0 * b0;
    const uint64_t p01 = a0 * b1;
    const uint64_t p10 = a1 * b0;
    const uint64_t p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
#endif
}

// Whether the two-word number a1:a0 is below b1:b0, 1 or 0: where the compiler has a 128-bit
// integer, one compare and a subtraction with borrow, without a branch on the outcome.
[[gnu::always_inline]] inline uint64_t below(uint64_t a1, uint64_t a0, uint64_t b1, uint64_t b0) noexcept {
#if defined(__SIZEOF_INT128__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    __extension__ typedef unsigned __int128 U128;
    return ((U128{a1} << 64) | a0) < ((U128{b1} << 64) | b0) ? 1 : 0;
#else
    return (a1 < b1 ? 1 : 0) | ((a1 == b1 ? 1 : 0) & (a0 < b0 ? 1 : 0));
#endif
}

// The rare values: the digits of Dragonbox (without trailing zeros), scaled.
[[gnu::noinline]] inline Decimal17 rareShortest(double positive) noexcept {
    const auto decimal = fmt::detail::dragonbox::to_decimal(positive);
    uint64_t digits = decimal.significand;
    int point = decimal.exponent + 16;
    while (digits < 10000000000000000u) {
        digits *= 10;
        --point;
    }
    return {digits, point};
}

}  // namespace shortest_detail

// The shortest decimal of `positive`, finite and above 0.
[[gnu::always_inline]] inline Decimal17 shortestDecimal(double positive) noexcept {
    using shortest_detail::multiply;
    using shortest_detail::Wide;
    const auto bits = std::bit_cast<uint64_t>(positive);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const auto biased = static_cast<int>(bits >> 52);
    // Below 2^51 (q <= -2) the interval's ends are never whole numbers of units (see below);
    // subnormals and powers of two have intervals of their own.
    if ((fraction == 0) | (static_cast<unsigned>(biased - 1) >= 1073u)) [[unlikely]] {
        return shortest_detail::rareShortest(positive);
    }
    const uint64_t c = fraction | (uint64_t{1} << 52);
    const int q = biased - 1075;
    const int k = (q * 315653) >> 20;  // floor(q log10 2), exact for |q| < 1700
    // 10^-k is g * 2^(floor(-k log2 10) - 127). With x = 4c * 2^h (h from 1 to 4), the
    // upper word of g * x is four times the value in units of 10^k, the words below it its
    // fraction.
    const int h = q + ((-k * 1741647) >> 19) + 1;
    const auto power = fmt::detail::dragonbox::cache_accessor<double>::get_cached_power(-k);
    const Wide g = {power.high(), power.low()};
    const uint64_t x = c << (h + 2);
    const Wide low = multiply(g.low, x);
    const Wide high = multiply(g.high, x);
    const uint64_t middle = high.low + low.high;
    const uint64_t vb = high.high + (middle < low.high ? 1 : 0);
    // The interval's ends lie half a unit of the last binary place either side: d = g * 2^(h+1)
    // in the same units, exact in three words. lower = vb - d and upper = vb + d in three
    // words are then the products of g with (4c - 2) * 2^h and (4c + 2) * 2^h, as exact as
    // vb. Neither end is ever a whole number of units here: that needs q >= -1. So an end
    // is inside a whole number n exactly when its whole part is below n (the lower end) or
    // reaches n (the upper one), whether or not the interval holds its ends.
    const uint64_t d_top = g.high >> (63 - h);
    const uint64_t d_middle = (g.high << (h + 1)) | (g.low >> (63 - h));
    const uint64_t d_low = g.low << (h + 1);
    const uint64_t borrow = shortest_detail::below(middle, low.low, d_middle, d_low);
    const uint64_t carry = shortest_detail::below(~d_middle, ~d_low, middle, low.low);
    const uint64_t lower = vb - d_top - borrow;
    const uint64_t upper = vb + d_top + carry;
    // vb itself rounded to odd: set lowest bit when its fraction is not 0 (a fraction is 0
    // or at least 2^-63 of a unit, and the power's error is below 2^-64).
    const uint64_t vb_odd = vb | (middle > 1 ? 1 : 0);
    const uint64_t s = vb >> 2;
    // The decimal of one digit fewer: the multiple of ten below s or the one above.
    const uint64_t below10 = s / 10 * 10;
    const uint64_t in_below10 = lower < 4 * below10 ? 1 : 0;
    const uint64_t in_above10 = 4 * (below10 + 10) <= upper ? 1 : 0;
    // Otherwise s or s + 1: the one in the interval, the nearer one if both are (or neither),
    // the even one on a tie.
    const uint64_t in_s = lower < 4 * s ? 1 : 0;
    const uint64_t in_t = 4 * (s + 1) <= upper ? 1 : 0;
    const uint64_t nearer_t = (vb_odd & 3) + (s & 1) > 2 ? 1 : 0;
    const uint64_t take_t = (in_t & (in_s ^ 1)) | ((in_s ^ in_t ^ 1) & nearer_t);
    const uint64_t shorter = below10 + 10 * in_above10;
    // The choices by masks: whether there is a shorter decimal, and whether it has 16 or 17
    // digits, are a coin's toss over values of full precision, and the compiler turns a
    // condition on them into a branch.
    const uint64_t take_shorter = 0 - (in_below10 ^ in_above10);
    const uint64_t decimal = (shorter & take_shorter) | ((s + take_t) & ~take_shorter);
    // 16 or 17 digits: c * 2^q / 10^k lies in [2^52, 10 * 2^53).
    const uint64_t seventeen = decimal >= 10000000000000000u ? 1 : 0;
    return {decimal + ((decimal * 9) & (seventeen - 1)), k + 15 + static_cast<int>(seventeen)};
}

}  // namespace sfhost::cli
