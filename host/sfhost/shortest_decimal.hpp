// The shortest decimal that reads back as a given double, the one std::to_chars writes: its
// digits scaled to seventeen (trailing zeros included) and the power of ten of the first one.
//
// For the values most logs hold (normal doubles below 2^51 other than powers of two) it is
// computed without a branch that depends on the value: one product of the value's
// significand with a 128-bit power of ten, the interval of the decimals that read back as
// the value from a table, and the choice between the decimal of one digit fewer and the
// nearest one of full length made with comparisons and masks. A branch there would go either
// way at random over values of full precision, and each miss would throw away the work begun
// after it. The other values (subnormals, powers of two, from 2^51 on) take fmt's Dragonbox.
//
// Why this is exact. The value is c * 2^q, 2^52 <= c < 2^53, q <= -2; with k = floor(q log10
// 2), w = c * 2^q / 10^k lies in [2^52, 10 * 2^53), so it has 16 or 17 digits before its
// point, and the decimals that read back as the value are those within half a unit of the
// last binary place, r = 2^q / 10^k / 2 in [0.5, 5) units of 10^k. So:
// - the interval holds at most one multiple of ten (its width is below ten): when it holds
//   one, that is the shortest decimal (the caller takes off its trailing zeros);
// - otherwise the shortest decimals have the full length, and the nearer of floor(w) and
//   floor(w) + 1 is one of them: it lies within half a unit of w, and r is above a half
//   (2^q = 10^k only for q = 0). It is taken, the even one on a tie, as std::to_chars does.
// - the ends w - r and w + r are never whole numbers here (that needs q >= -1), so whether
//   the interval holds its ends does not matter.
// The powers of ten are 10^e rounded up to 128 bits (exact where 10^e fits), and the
// products are taken in three words, exact but for the power's own error: they are the
// products that a computation rounding to odd takes (the interval's ends included, since
// the product with the ends' offset is exact in three words), and those give the exact
// whole parts and tell an exact product from one that is not, as a fraction that is not 0
// is at least 2^-63 of a unit and the power's error is below 2^-64.
#pragma once

#include <array>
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

// `x < y ? a : b` without a branch. It goes either way at random here, so a conditional move
// serves it better than a branch, which the compiler would make of a condition (it does,
// even told that the condition is unpredictable).
[[gnu::always_inline]] inline uint64_t pickIfBelow(uint64_t x, uint64_t y, uint64_t a, uint64_t b) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    asm("cmpq %[y], %[x]\n\tcmovbq %[a], %[b]" : [b] "+r"(b) : [x] "r"(x), [y] "rme"(y), [a] "rm"(a) : "cc");
    return b;
#else
    const uint64_t mask = 0 - static_cast<uint64_t>(x < y ? 1 : 0);
    return (a & mask) | (b & ~mask);
#endif
}

// The decimal `digits` * 10^(point - 15), `digits` in [10^15, 10^17), with its digits scaled to
// seventeen. Whether it has 16 or 17 is a coin's toss too: one comparison sets both the
// digits, by a conditional move, and the point, by a subtraction of its borrow.
[[gnu::always_inline]] inline Decimal17 scaledToSeventeen(uint64_t digits, int point) noexcept {
    constexpr uint64_t kSeventeen = 10000000000000000u;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    int64_t p = point + 1;
    asm("cmpq %[seventeen], %[digits]\n\tcmovbq %[times10], %[digits]\n\tsbbq $0, %[p]"
        : [digits] "+r"(digits), [p] "+r"(p)
        : [seventeen] "r"(kSeventeen), [times10] "r"(digits * 10)
        : "cc");
    return {digits, static_cast<int>(p)};
#else
    return {pickIfBelow(digits, kSeventeen, digits * 10, digits), point + (digits >= kSeventeen ? 1 : 0)};
#endif
}

// What the conversion needs of a biased exponent from 1 to 1073 (q = biased - 1075 <= -2),
// worked out at compile time: g = 10^-k as 128 bits, with 10^-k = g * 2^(floor(-k log2 10) - 127); the
// shift (h + 2, h from 1 to 4) that makes the upper word of g * (c << shift) four times the
// value in units of 10^k, the words below it its fraction, kept as 11 - shift: c << shift is
// the value's bits moved to the top, its leading 1 put in, and moved back by that much; and
// r = g << (h + 1), the half
// interval in the same units, in three words, and the complements of its lower two (the upper
// end's carry is a comparison with them). One entry is one cache line.
struct alignas(64) Exponent {
    uint64_t g_high;
    uint64_t g_low;
    uint64_t r_top;
    uint64_t r_middle;
    uint64_t r_low;
    uint64_t not_r_middle;
    uint64_t not_r_low;
    int32_t k;
    int32_t back;  // 11 - shift
};

constexpr int kCommonExponents = 1074;  // biased exponents 0 to 1073, 0 unused
constexpr int kLargestPower = 324;      // 10^-k for k = floor(q log10 2), q from -1074 to -2

// 10^j for j from 0 to kLargestPower, each rounded up to its upper 128 bits (exact where it
// fits), made at compile time from the exact powers in 32-bit limbs.
constexpr auto kPowersOfTen = [] {
    constexpr int kLimbs = 34;  // 10^324 < 2^1077
    std::array<Wide, kLargestPower + 1> powers{};
    std::array<uint32_t, kLimbs> power{};  // the lowest limb first
    power[0] = 1;
    for (int j = 0; j <= kLargestPower; ++j) {
        int top = kLimbs - 1;
        while (power[static_cast<size_t>(top)] == 0) {
            --top;
        }
        const int bits = 32 * top + std::bit_width(power[static_cast<size_t>(top)]);
        // The power shifted so that its highest bit is bit 127, and whether bits were lost.
        const auto limbAt = [&](int i) -> uint64_t { return i >= 0 && i < kLimbs ? power[static_cast<size_t>(i)] : 0; };
        const auto bitsAt = [&](int from) {  // the 32 bits from bit `from` on (from may be < 0)
            const int i = from >= 0 ? from / 32 : (from - 31) / 32;
            return ((limbAt(i) | limbAt(i + 1) << 32) >> (from - 32 * i)) & 0xFFFFFFFFu;
        };
        const int shift = bits - 128;
        const Wide g = {bitsAt(shift + 96) << 32 | bitsAt(shift + 64), bitsAt(shift + 32) << 32 | bitsAt(shift)};
        bool lost = false;
        for (int limb = 0; 32 * (limb + 1) <= shift; ++limb) {
            lost = lost || power[static_cast<size_t>(limb)] != 0;
        }
        lost = lost || (shift > 0 && shift % 32 != 0 && (power[static_cast<size_t>(shift / 32)] & ((uint32_t{1} << (shift % 32)) - 1)) != 0);
        // Rounded up; the power's upper bits are never all ones.
        powers[static_cast<size_t>(j)] = lost ? Wide{g.high + (g.low == ~uint64_t{0} ? 1 : 0), g.low + 1} : g;
        uint64_t carry = 0;
        for (uint32_t& limb : power) {
            const uint64_t product = uint64_t{limb} * 10 + carry;
            limb = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
    }
    return powers;
}();

constexpr auto kExponents = [] {
    std::array<Exponent, kCommonExponents> table{};
    for (int biased = 1; biased < kCommonExponents; ++biased) {
        const int q = biased - 1075;
        const int k = (q * 315653) >> 20;              // floor(q log10 2), exact for |q| < 1700
        const int h = q + ((-k * 1741647) >> 19) + 1;  // floor(-k log2 10), exact for |k| < 1000
        const Wide g = kPowersOfTen[static_cast<size_t>(-k)];
        const uint64_t r_middle = (g.high << (h + 1)) | (g.low >> (63 - h));
        const uint64_t r_low = g.low << (h + 1);
        table[static_cast<size_t>(biased)] = {g.high, g.low, g.high >> (63 - h), r_middle, r_low, ~r_middle, ~r_low,
                                              k,      11 - (h + 2)};
    }
    return table;
}();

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

// Whether the shortest decimal of a positive double with the bits `bits` takes the
// conversion without branches (commonShortest): a normal value below 2^51, not a power of two.
[[gnu::always_inline]] inline bool isCommon(uint64_t bits) noexcept {
    const auto biased = static_cast<unsigned>(bits >> 52);
    return ((bits << 12) != 0) & (biased - 1 < shortest_detail::kCommonExponents - 1);
}

// The shortest decimal of the positive double with the bits `bits`, where isCommon holds.
[[gnu::always_inline]] inline Decimal17 commonShortest(uint64_t bits) noexcept {
    using shortest_detail::multiply;
    using shortest_detail::Wide;
    const shortest_detail::Exponent& e = shortest_detail::kExponents[bits >> 52];
    const uint64_t x = ((bits << 11) | (uint64_t{1} << 63)) >> e.back;  // c << shift
    const Wide low = multiply(e.g_low, x);
    const Wide high = multiply(e.g_high, x);
    const uint64_t middle = high.low + low.high;
    const uint64_t vb = high.high + (middle < low.high ? 1 : 0);  // 4w, and its fraction middle:low.low
    // The whole parts of the ends, 4(w - r) and 4(w + r), from the three words.
    const uint64_t lower = vb - e.r_top - shortest_detail::below(middle, low.low, e.r_middle, e.r_low);
    const uint64_t upper = vb + e.r_top + shortest_detail::below(e.not_r_middle, e.not_r_low, middle, low.low);
    const uint64_t s = vb >> 2;
    // The decimal of one digit fewer: the multiple of ten below w or the one above, inside
    // the interval when beyond its lower end or not beyond its upper one.
    const uint64_t below10 = s / 10 * 10;
    // Otherwise the nearer of s and s + 1: s + 1 when w's fraction is above a half, or a half
    // with s odd. 4w rounded to odd (middle at most 1 is no fraction) plus 1, plus 1 more for
    // s odd, reaches 4(s + 1) exactly then.
    uint64_t decimal = ((vb | (middle > 1 ? 1 : 0)) + 1 + (s & 1)) >> 2;
    // Whether there is a shorter decimal, and whether it has 16 or 17 digits, are a coin's
    // toss over values of full precision: the choices are conditional moves.
    decimal = shortest_detail::pickIfBelow(lower, 4 * below10, below10, decimal);
    decimal = shortest_detail::pickIfBelow(upper, 4 * below10 + 40, decimal, below10 + 10);
    return shortest_detail::scaledToSeventeen(decimal, e.k + 15);
}

// The shortest decimal of `positive`, finite and above 0.
[[gnu::always_inline]] inline Decimal17 shortestDecimal(double positive) noexcept {
    const auto bits = std::bit_cast<uint64_t>(positive);
    if (!isCommon(bits)) [[unlikely]] {
        return shortest_detail::rareShortest(positive);
    }
    return commonShortest(bits);
}

}  // namespace sfhost::cli
