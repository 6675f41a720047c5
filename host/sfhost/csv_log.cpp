#include "csv_log.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// The shortest digits come from shortest_decimal.hpp; the text is laid out here as
// std::to_chars lays it out, and the tests compare the two over a corpus of edge values and
// random ones.
#include "shortest_decimal.hpp"

// The value writers that convert (putOtherValue and the runs of cells that take it) come in
// two builds on x86-64: one for the baseline instruction set and one for processors with
// AVX2, BMI1, BMI2 and LZCNT, whose three-operand vector instructions, multiplies that leave
// the flags alone, shifts by any register and count of leading zeros (one operation, where
// the baseline's bit scan takes several) need fewer moves for the same work. Which one runs
// is decided once, at start-up, from what the processor reports; the text is the same.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SFHOST_CSV_LOG_PORTABLE)
#define SFHOST_CSV_LOG_WIDE 1
#define SFHOST_CSV_LOG_WIDE_TARGET gnu::target("avx2,bmi,bmi2,lzcnt")
#include <cpuid.h>

#include <atomic>
#endif

namespace sfhost::cli {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void putPair(char* at, uint32_t v) noexcept { std::memcpy(at, kPairs + 2 * v, 2); }

static_assert(std::endian::native == std::endian::little, "the digits are laid out little-endian");

// The digit values of every number below 10^4, four bytes each (leading zeros included), the
// first digit lowest, as a text lies in memory on a little-endian machine. One load gives four
// digits: eight digits cost a division by 10^4 and two loads, where splitting them in lanes
// took a dozen dependent multiplies and masks.
constexpr auto kFourDigits = [] {
    std::array<uint32_t, 10000> table{};
    for (uint32_t v = 0; v < 10000; ++v) {
        table[v] = (v / 1000) | (v / 100 % 10) << 8 | (v / 10 % 10) << 16 | (v % 10) << 24;
    }
    return table;
}();

// The digit values of `high` and `low` < 10^4 in one word, those of `high` first (lowest).
[[gnu::always_inline]] inline uint64_t digitValuesOfFours(uint64_t high, uint64_t low) noexcept {
    return kFourDigits[high] | (uint64_t{kFourDigits[low]} << 32);
}

// The eight digit values of `whole` < 10^8 (leading zeros included) in the bytes of a word,
// `magnitude` being the same number as a double. The quotient by 10^4 is taken in the
// floating-point unit, which the rest of a whole number's work leaves idle: the product with
// the double nearest 10^-4 (a little above it) lies in [q, q + 0.99991] for any whole number
// below 10^8 of quotient q, so it truncates to q.
[[gnu::always_inline]] inline uint64_t eightDigitValues(uint32_t whole, double magnitude) noexcept {
    const auto high = static_cast<int64_t>(magnitude * 1e-4);
    return digitValuesOfFours(static_cast<uint64_t>(high), whole - static_cast<uint32_t>(high) * 10000);
}

constexpr uint64_t kZeros = 0x3030303030303030ull;  // "00000000"

// The other digits of a decimal (sixteen, from the second on) are made, stored and given a
// point in a vector register where there is SSE2; elsewhere in two words.
#if defined(__SSE2__) && !defined(SFHOST_CSV_LOG_PORTABLE)
#define SFHOST_CSV_LOG_SSE2 1
#endif

#if defined(SFHOST_CSV_LOG_SSE2)
// Sixteen characters, the first lowest.
using Text = __m128i;

void storeText(char* at, Text text) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), text); }

// Sixteen bytes from kBefore + 16 - k mark the bytes before the k-th (0 <= k <= 16).
alignas(32) constexpr unsigned char kBefore[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Writes the characters of `text` with a point before the one at `k` (0 to 16): seventeen
// bytes. The characters from the k-th on come from the text moved one place on in the
// register, chosen byte by byte by a mask: no shift by a variable count, no store read back.
void putWithPoint(char* at, Text text, int k) noexcept {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBefore + 16 - k));
    storeText(at + 1, text);  // for the last character
    storeText(at, _mm_or_si128(_mm_and_si128(before, text), _mm_andnot_si128(before, _mm_slli_si128(text, 1))));
    at[k] = '.';
}

// The digit values of 16-bit lanes that hold four times a number below 10^4, four lanes
// each: the quotients by 1000, 100, 10 and 1 (by products that keep the upper half, exact
// below 10^4), less ten times the quotient before each.
[[gnu::always_inline]] inline __m128i fourDigitValues(__m128i times4) noexcept {
    const __m128i quotients =
        _mm_mulhi_epu16(_mm_mulhi_epu16(times4, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768)),
                        _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    return _mm_sub_epi16(quotients, _mm_mullo_epi16(_mm_slli_epi64(quotients, 16), _mm_set1_epi16(10)));
}

// The digit values of two numbers below 10^8 (leading zeros included), those of `high` first.
[[gnu::always_inline]] inline __m128i sixteenDigitValues(uint64_t high, uint64_t low) noexcept {
    const __m128i both = _mm_set_epi64x(static_cast<int64_t>(low), static_cast<int64_t>(high));
    const __m128i q = _mm_srli_epi64(_mm_mul_epu32(both, _mm_set1_epi64x(109951163)), 40);  // by 10^4
    const __m128i r = _mm_sub_epi32(both, _mm_mul_epu32(q, _mm_set1_epi64x(10000)));
    // 32-bit lanes: four times the four groups of four digits, in both halves of each.
    __m128i groups = _mm_slli_epi32(_mm_or_si128(q, _mm_slli_epi64(r, 32)), 2);
    groups = _mm_or_si128(groups, _mm_slli_epi32(groups, 16));
    return _mm_packus_epi16(fourDigitValues(_mm_shuffle_epi32(groups, _MM_SHUFFLE(1, 1, 0, 0))),
                            fourDigitValues(_mm_shuffle_epi32(groups, _MM_SHUFFLE(3, 3, 2, 2))));
}
#else
// Sixteen characters in the bytes of two words, the first lowest.
struct Text {
    uint64_t first;
    uint64_t last;
};

// The characters from the `k`-th on (k < 16), the rest zero.
Text dropChars(Text text, int k) noexcept {
    const int b = 8 * (k & 7);
    // (x << 1) << (63 - b) is x << (64 - b) for b from 0 on, without a shift by 64.
    const Text within = {(text.first >> b) | ((text.last << 1) << (63 - b)), text.last >> b};
    return k < 8 ? within : Text{within.last, 0};
}
void storeText(char* at, Text text) noexcept {
    std::memcpy(at, &text.first, 8);
    std::memcpy(at + 8, &text.last, 8);
}

// Writes the characters of `text` with a point before the one at `k` (0 to 16): seventeen
// bytes, and some undefined ones past them for k = 16.
void putWithPoint(char* at, Text text, int k) noexcept {
    storeText(at, text);
    storeText(at + k + 1, dropChars(text, k & 15));
    at[k] = '.';
}
#endif

// The digits of `v` in [10^16, 10^17): the first one's value, the other sixteen as text, and
// the count of significant ones (up to the last one that is not 0). One 64-bit division by
// 10^8 leaves two numbers below 10^9 and 10^8, whose quotients by 10^4 take a factor that fits
// an instruction (exact below 4.9 * 10^8).
struct SeventeenDigits {
    uint64_t first;
    Text rest;
    int n;
};

// The first digit of `v` and the numbers of the next eight digits and of the last eight.
struct SplitDigits {
    uint64_t first;
    uint64_t middle;
    uint64_t low;
};

[[gnu::always_inline]] inline SplitDigits splitDigits(uint64_t v) noexcept {
    const uint64_t high = v / 100000000;  // below 10^9
    // The first digit from v itself rather than from `high`, one wait less (exact below 10^17).
    const uint64_t first = shortest_detail::multiply(v, 0x734aca5f6226f1).high >> 44;
    return {first, high - first * 100000000, v - high * 100000000};
}

[[gnu::always_inline]] inline SeventeenDigits seventeenDigits(uint64_t v) noexcept {
    const auto [first, middle, low] = splitDigits(v);
#if defined(SFHOST_CSV_LOG_SSE2)
    const __m128i values = sixteenDigitValues(middle, low);
    const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_setzero_si128())));
    const unsigned others = ~zeros & 0xFFFF;  // the digits past the first that are not 0
    return {first, _mm_or_si128(values, _mm_set1_epi8('0')), static_cast<int>(std::bit_width((others << 1) | 1))};
#else
    const uint64_t q_middle = (middle * 109951163) >> 40;
    const uint64_t q_low = (low * 109951163) >> 40;
    const uint64_t a = digitValuesOfFours(q_middle, middle - q_middle * 10000);
    const uint64_t b = digitValuesOfFours(q_low, low - q_low * 10000);
    const auto a_zeros = static_cast<unsigned>(std::countl_zero(a));
    const auto b_zeros = static_cast<unsigned>(std::countl_zero(b));
    return {first, {a + kZeros, b + kZeros}, static_cast<int>(b != 0 ? 17 - b_zeros / 8 : 9 - a_zeros / 8)};
#endif
}

#if defined(SFHOST_CSV_LOG_WIDE) && defined(SFHOST_CSV_LOG_SSE2)
// The digits of two decimals as seventeenDigits makes them, their sixteen digits past the
// first made side by side in the halves of one AVX2 register: the work of one. Only for the
// wide build; not forced inline, as it cannot be into the baseline's code: the wide build's
// run of cells takes it in by flattening.
struct TwoSeventeenDigits {
    SeventeenDigits a;
    SeventeenDigits b;
};

// fourDigitValues in the two halves of an AVX2 register.
[[gnu::always_inline, SFHOST_CSV_LOG_WIDE_TARGET]] inline __m256i fourDigitValuesOfTwo(__m256i times4) noexcept {
    const __m256i quotients = _mm256_mulhi_epu16(
        _mm256_mulhi_epu16(times4, _mm256_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768, 8389, 5243,
                                                     13108, -32768, 8389, 5243, 13108, -32768)),
        _mm256_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13,
                          -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
    return _mm256_sub_epi16(quotients, _mm256_mullo_epi16(_mm256_slli_epi64(quotients, 16), _mm256_set1_epi16(10)));
}

[[SFHOST_CSV_LOG_WIDE_TARGET]] inline TwoSeventeenDigits twoSeventeenDigits(uint64_t a, uint64_t b) noexcept {
    const SplitDigits x = splitDigits(a);
    const SplitDigits y = splitDigits(b);
    // As sixteenDigitValues, lane by lane, each 128-bit half on its own.
    const __m256i both = _mm256_set_epi64x(static_cast<int64_t>(y.low), static_cast<int64_t>(y.middle),
                                           static_cast<int64_t>(x.low), static_cast<int64_t>(x.middle));
    const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(both, _mm256_set1_epi64x(109951163)), 40);
    const __m256i r = _mm256_sub_epi32(both, _mm256_mul_epu32(q, _mm256_set1_epi64x(10000)));
    __m256i groups = _mm256_slli_epi32(_mm256_or_si256(q, _mm256_slli_epi64(r, 32)), 2);
    groups = _mm256_or_si256(groups, _mm256_slli_epi32(groups, 16));
    const __m256i values =
        _mm256_packus_epi16(fourDigitValuesOfTwo(_mm256_shuffle_epi32(groups, _MM_SHUFFLE(1, 1, 0, 0))),
                            fourDigitValuesOfTwo(_mm256_shuffle_epi32(groups, _MM_SHUFFLE(3, 3, 2, 2))));
    // The digits that are not 0, a's in the lower half; the count is 17 less the zeros above
    // the last of them, at most 16.
    const unsigned others = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(values, _mm256_setzero_si256())));
    const __m256i text = _mm256_or_si256(values, _mm256_set1_epi8('0'));
    return {{x.first, _mm256_castsi256_si128(text), 17 - std::countl_zero((others << 16) | 0x8000)},
            {y.first, _mm256_extracti128_si256(text, 1), 17 - std::countl_zero(others | 0x8000)}};
}
#endif

// Room that the writers below need at their output: they store whole words of digits and
// leave what lies past the text's end undefined.
constexpr size_t kRoom = 48;

// A decimal's digits in registers, and where they go in the fixed layouts with a fraction.
struct Laid {
    Text digits;  // from the second digit on, zeros past the last one
    char head;    // the first digit
    int n;        // the count of digits
    int point;    // the power of ten of the first digit
    // Fixed with a fraction, "ddd.ddd" or "0.000ddd" (up to four zeros): the layout below;
    // otherwise the rest is undefined.
    bool fraction;
    int first;   // where the first digit goes
    int before;  // the digits that go before the point, past the first one
    int length;
};

[[gnu::always_inline]] inline Laid layOut(const SeventeenDigits& all, Decimal17 decimal) noexcept {
    const int n = all.n;
    const int point = decimal.point;
    const int exponent = point + 1 - n;  // of the last digit
    // Which of the two layouts with a fraction comes next is often a coin's toss, so they
    // take one path without branches: the test is one comparison, and the layouts differ by
    // masks, not conditions, which the compiler may turn into branches. The second one puts
    // a point past the digits' end, where the text is undefined. With the point before the
    // digits, the fixed text is no longer than the scientific one (a tie goes to the fixed
    // text) up to three zeros after the point for one digit ("0.001", but "1e-04"), four for
    // more ("0.00012", but "1.2e-05").
    const bool fraction = (exponent < 0) & (point >= -3 - (n > 1 ? 1 : 0));
    const int zeros = point >> 31;  // all ones for "0.000ddd"
    return {.digits = all.rest,
            .head = static_cast<char>('0' + all.first),
            .n = n,
            .point = point,
            .fraction = fraction,
            .first = (1 - point) & zeros,
            .before = point + ((16 - point) & zeros),
            .length = ((1 - point) & zeros) + n + 1 + zeros};
}

[[gnu::always_inline]] inline Laid layOut(Decimal17 decimal) noexcept {
    return layOut(seventeenDigits(decimal.digits), decimal);
}

// Writes a Laid whose `fraction` holds; returns the end.
[[gnu::always_inline]] inline char* putFraction(char* at, const Laid& laid) noexcept {
    char* const d = at + laid.first;
    std::memcpy(at, "0.000000", 8);
    d[0] = laid.head;
    putWithPoint(d + 1, laid.digits, laid.before);
    return at + laid.length;
}

// Writes a decimal in the shorter of the fixed and the scientific layout, the fixed one on a
// tie, as std::to_chars does. A fixed layout with zeros before the point is only written when
// `whole` says that a whole number is exact there (below 2^53); otherwise nullptr:
// std::to_chars writes such a number's exact digits, not the shortest ones padded with zeros.
//
// The digits come scaled to seventeen, so that their text starts at the first digit and ends
// in zeros: the first digit is written on its own, the other sixteen are made in registers
// and stored whole, never stored in pieces and read back; every layout then needs at most
// one move of them, for the point. The count of significant digits is read off their text.
[[gnu::always_inline]] inline char* putDecimal(char* at, Decimal17 decimal, bool whole) noexcept {
    const Laid laid = layOut(decimal);
    if (laid.fraction) {
        return putFraction(at, laid);
    }
    const int n = laid.n;
    const int point = laid.point;
    const Text digits = laid.digits;
    const char head = laid.head;
    const int magnitude = point < 0 ? -point : point;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    if (point >= n - 1 && point + 1 <= scientific) {  // ddd000, sixteen digits at most
        if (!whole) {
            return nullptr;
        }
        at[0] = head;
        storeText(at + 1, digits);  // the zeros come with the scaled significand
        return at + point + 1;
    }
    at[0] = head;
    putWithPoint(at + 1, digits, 0);  // for one digit, the 'e' replaces the point
    char* p = at + n + (n > 1 ? 1 : 0);
    *p++ = 'e';
    *p++ = point < 0 ? '-' : '+';
    if (magnitude >= 100) {
        *p++ = static_cast<char>('0' + magnitude / 100);
    }
    putPair(p, static_cast<uint32_t>(magnitude % 100));
    return p + 2;
}

// The width of a whole number below 10^8 by its binary exponent, read from the low six bits
// of the double's exponent field (which tell the exponents 0 to 26 apart; 0 and -0 fall with
// 2 and 3): its leading zero digits among eight are `zeros` from `threshold` on and one more
// below it (a binary octave holds one power of ten at most). Read this way the text's
// length, and so where the next cell starts, is known long before the digits are.
struct WholeWidth {
    uint64_t threshold;  // the bits of the double, moved up past the sign
    uint32_t zeros;
};

constexpr auto kWholeWidths = [] {
    std::array<WholeWidth, 64> table{};
    for (unsigned k = 0; k <= 26; ++k) {
        const uint64_t lowest = uint64_t{1} << k;
        uint32_t digits = 1;
        uint64_t power = 10;
        while (power <= lowest) {
            ++digits;
            power *= 10;
        }
        table[(k + 63) % 64] = {std::bit_cast<uint64_t>(static_cast<double>(power)) << 1, 7 - digits};
    }
    return table;
}();

// A whole number below 10^8 with at most four trailing zeros (a text that is always fixed),
// 0 and -0 included, written with its sign, and a comma before it when `kComma`, in one store
// of its digits; nullptr, with nothing written, for any other value.
template <bool kComma>
[[gnu::always_inline]] inline char* putSmallWhole(char* at, double v) noexcept {
    const auto bits = std::bit_cast<uint64_t>(v);
    const double magnitude = std::fabs(v);
#if defined(__SSE2__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    // The processor's truncation gives INT32_MIN for NaN and for anything beyond 31 bits, which
    // the tests below turn away: no range test is needed before it.
    const int32_t whole = _mm_cvttsd_si32(_mm_set_sd(magnitude));
#else
    if (!(magnitude < 1e8)) {  // NaN too
        return nullptr;
    }
    const auto whole = static_cast<int32_t>(magnitude);
#endif
    if (static_cast<double>(whole) != magnitude) {
        return nullptr;
    }
    if (static_cast<uint32_t>(whole) >= 100000000) {
        return nullptr;
    }
    const uint64_t values = eightDigitValues(static_cast<uint32_t>(whole), magnitude);
    // The last five digits zeros, and not all eight (0 takes this path too): maybe "1e+05".
    if (values - 1 < (uint64_t{1} << 24) - 1) {
        return nullptr;
    }
    const uint64_t text = values + kZeros;
    const WholeWidth width = kWholeWidths[(bits >> 52) & 63];
    // The magnitude's bits compared with those of the power of ten, which order positive
    // doubles as their values: they are there as soon as the value is read.
    const uint32_t zeros = width.zeros + (bits << 1 < width.threshold ? 1 : 0);  // leading zero digits
    char* stop;  // where eight digits would end
    if constexpr (kComma) {
        std::memcpy(at, ",---", 4);  // one store; the digits overwrite what follows the sign
        stop = at + 9 + (bits >> 63);
    } else {
        *at = '-';
        stop = at + 8 + (bits >> 63);
    }
    const uint64_t shifted = text >> (8 * zeros);
    std::memcpy(stop - 8, &shifted, 8);
    return stop - zeros;
}

// putValue with kRoom bytes at `at`, past putSmallWhole; in the build of the value writers
// that kWide names (see putOtherValue).
template <bool kWide>
char* putOtherValueOn(char* at, double v) noexcept;

template <bool kWide>
[[gnu::always_inline]] inline char* putOtherValueOf(char* at, double v) noexcept {
    const auto bits = std::bit_cast<uint64_t>(v);
    const uint64_t magnitude = bits & ~(uint64_t{1} << 63);
    *at = '-';
    char* const digits = at + (bits >> 63);
    if (magnitude >= std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity())) {
        return putValuePlain(at, v);
    }
    if (magnitude == 0) {
        *digits = '0';
        return digits + 1;
    }
    // The shortest digits of a whole number below 2^53 are its own: any other number as short
    // lies a whole unit or more away, and the doubles there are a unit apart at most.
    char* end = putDecimal(digits, shortestDecimal(std::bit_cast<double>(magnitude)),
                           magnitude < std::bit_cast<uint64_t>(0x1p53));
    return end != nullptr ? end : putValuePlain(at, v);
}

// The conversion is inlined in each build (flatten), so that the cell's registers are saved
// once, not again around its call.
template <>
[[gnu::noinline, gnu::flatten]] char* putOtherValueOn<false>(char* at, double v) noexcept {
    return putOtherValueOf<false>(at, v);
}

#if defined(SFHOST_CSV_LOG_WIDE)
template <>
[[gnu::noinline, gnu::flatten, SFHOST_CSV_LOG_WIDE_TARGET]] char* putOtherValueOn<true>(char* at, double v) noexcept {
    return putOtherValueOf<true>(at, v);
}

// Whether the processor runs the wide build: AVX2 (which the system must also have enabled,
// as the check includes), BMI1, BMI2 and LZCNT (which not every compiler's check names, so it
// is read from the processor's own report). Asked once.
bool processorRunsWide() noexcept {
    static const bool runs = [] {
        __builtin_cpu_init();  // this may run before the run-time library's own initialisation
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
        return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    }();
    return runs;
}

// Whether the wide build is used: read, never per value, by the callers of the builds.
std::atomic<bool> g_wide = processorRunsWide();

bool wideBuild() noexcept { return g_wide.load(std::memory_order_relaxed); }
#else
bool wideBuild() noexcept { return false; }
#endif

// putValue with kRoom bytes at `at`, past putSmallWhole, in the build the processor runs.
char* putOtherValue(char* at, double v) noexcept {
#if defined(SFHOST_CSV_LOG_WIDE)
    if (wideBuild()) {
        return putOtherValueOn<true>(at, v);
    }
#endif
    return putOtherValueOn<false>(at, v);
}

// Two cells side by side, ",v,w", with kRoom bytes past each: v past putSmallWhole, w any
// value. Sets `middle` to where w's cell starts and returns the end. Made together, the two
// values' conversions overlap in the processor: each one spends most of its time waiting
// for its own previous step.
template <bool kWide>
[[gnu::always_inline]] inline char* putTwoOtherValues(char* at, double v, double w, char*& middle) noexcept {
    constexpr uint64_t kSign = uint64_t{1} << 63;
    const auto v_bits = std::bit_cast<uint64_t>(v);
    const auto w_bits = std::bit_cast<uint64_t>(w);
    const uint64_t v_magnitude = v_bits & ~kSign;
    const uint64_t w_magnitude = w_bits & ~kSign;
    // Both take the conversion without branches (the other values are left to putOtherValue).
    if ((static_cast<unsigned>(isCommon(v_magnitude)) & static_cast<unsigned>(isCommon(w_magnitude))) != 0) {
        const Decimal17 v_decimal = commonShortest(v_magnitude);
        const Decimal17 w_decimal = commonShortest(w_magnitude);
#if defined(SFHOST_CSV_LOG_WIDE) && defined(SFHOST_CSV_LOG_SSE2)
        const TwoSeventeenDigits digits = kWide ? twoSeventeenDigits(v_decimal.digits, w_decimal.digits)
                                                : TwoSeventeenDigits{seventeenDigits(v_decimal.digits),
                                                                     seventeenDigits(w_decimal.digits)};
        const Laid v_laid = layOut(digits.a, v_decimal);
        const Laid w_laid = layOut(digits.b, w_decimal);
#else
        const Laid v_laid = layOut(v_decimal);
        const Laid w_laid = layOut(w_decimal);
#endif
        if (v_laid.fraction & w_laid.fraction) {
            std::memcpy(at, ",-", 2);
            middle = putFraction(at + 1 + (v_bits >> 63), v_laid);
            std::memcpy(middle, ",-", 2);
            return putFraction(middle + 1 + (w_bits >> 63), w_laid);
        }
    }
    *at = ',';
    middle = putOtherValueOn<kWide>(at + 1, v);
    char* const end = putSmallWhole<true>(middle, w);
    if (end != nullptr) {
        return end;
    }
    *middle = ',';
    return putOtherValueOn<kWide>(middle + 1, w);
}

// Whether `v` is anything but a whole number below 2^31 (0 included), which putSmallWhole
// writes: a value that putTwoOtherValues takes on (it leaves NaN and the infinities to
// putOtherValue). The bits are compared, so that NaN needs no test of its own.
[[gnu::always_inline]] inline bool isOther(double v) noexcept {
    const double m = std::fabs(v);
#if defined(__SSE2__) && !defined(SFHOST_CSV_LOG_PORTABLE)
    const double whole = static_cast<double>(_mm_cvttsd_si32(_mm_set_sd(m)));  // INT32_MIN from 2^31 on, and for NaN
    return std::bit_cast<uint64_t>(whole) != std::bit_cast<uint64_t>(m);
#else
    return !(m < 0x1p31) || static_cast<double>(static_cast<int32_t>(m)) != m;
#endif
}

// The run of cells of CsvRowWriter::putOtherCells, for its column state C: pairs of cells for
// as long as the values change and leave the whole-number path, so that a row of such values
// is written here, without going back through the row loop's tests. Returns the end and the
// column that comes next.
template <class C>
struct CellRun {
    char* at;
    C* next;
};

template <bool kWide, bool kMoved, class C>
[[gnu::always_inline]] inline CellRun<C> putOtherRunOf(const char* row, const C* last, char* cell, double v, C* next,
                                                       ptrdiff_t moved_by) noexcept {
    const ptrdiff_t moved = kMoved ? moved_by : 0;
    while (next != last) {
        const double w = next->value[moved];
        if (std::bit_cast<uint64_t>(w) == next->bits) {
            break;
        }
        char* middle;
        char* const end = putTwoOtherValues<kWide>(cell, v, w, middle);
        next->bits = std::bit_cast<uint64_t>(w);
        next->offset = static_cast<uint32_t>(middle - row);
        ++next;
        if (next == last) {
            return {end, next};
        }
        const double u = next->value[moved];
        if (std::bit_cast<uint64_t>(u) == next->bits || !isOther(u)) {
            return {end, next};
        }
        next->bits = std::bit_cast<uint64_t>(u);
        next->offset = static_cast<uint32_t>(end - row);
        ++next;
        cell = end;
        v = u;
    }
    *cell = ',';
    return {putOtherValueOn<kWide>(cell + 1, v), next};
}

// The run in each build.
template <bool kMoved, class C>
[[gnu::noinline]] CellRun<C> putOtherRunBaseline(const char* row, const C* last, char* cell, double v, C* next,
                                                 ptrdiff_t moved) noexcept {
    return putOtherRunOf<false, kMoved>(row, last, cell, v, next, moved);
}

#if defined(SFHOST_CSV_LOG_WIDE)
template <bool kMoved, class C>
[[gnu::noinline, gnu::flatten, SFHOST_CSV_LOG_WIDE_TARGET]] CellRun<C> putOtherRunWide(const char* row, const C* last, char* cell,
                                                                          double v, C* next, ptrdiff_t moved) noexcept {
    return putOtherRunOf<true, kMoved>(row, last, cell, v, next, moved);
}
#endif

// Copies the 32 bytes at `from` (a held value's text and what follows it in the previous
// row) to `at`. A short previous row can reach into this one: every byte is read before
// any is written. In two vector registers where there is SSE2: through a local array the
// compiler stored the bytes on the stack as well.
[[gnu::always_inline]] inline void copyText(char* at, const char* from) noexcept {
#if defined(SFHOST_CSV_LOG_SSE2)
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), second);
#else
    char text[32];
    std::memcpy(text, from, 32);
    std::memcpy(at, text, 32);
#endif
}

// putValue with kRoom bytes at `at`.
[[gnu::always_inline]] inline char* putValueRoomy(char* at, double v) noexcept {
    char* end = putSmallWhole<false>(at, v);
    return end != nullptr ? end : putOtherValue(at, v);
}

}  // namespace

char* putValuePlain(char* at, double v) noexcept {
    if (std::isnan(v)) {
        return std::copy_n("NaN", 3, at);
    }
    if (std::isinf(v)) {
        return v > 0 ? std::copy_n("Inf", 3, at) : std::copy_n("-Inf", 4, at);
    }
    return std::to_chars(at, at + kLongestValue, v).ptr;
}

bool useWideValueWriters(bool wide) noexcept {
#if defined(SFHOST_CSV_LOG_WIDE)
    g_wide.store(wide && processorRunsWide(), std::memory_order_relaxed);
#else
    (void)wide;
#endif
    return wideBuild();
}

char* putValue(char* at, double v) noexcept {
    char text[kRoom];
    const auto size = static_cast<size_t>(putValueRoomy(text, v) - text);
    std::memcpy(at, text, size);
    return at + size;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

CsvRowWriter::CsvRowWriter(std::FILE* out, const std::vector<LogColumn>& columns, size_t buffer_bytes)
    : out_(out), longest_row_((kLongestValue + 1) * (columns.size() + 1) + kRoom) {
    if (longest_row_ > std::numeric_limits<uint32_t>::max()) {  // a cell's place in its row
        throw std::runtime_error("cannot log " + std::to_string(columns.size()) +
                                 " signal elements: a row could take more than 4 GiB");
    }
    // Before the first row, a previous row that is never written: ",0" for every column,
    // the text of the bits 0.
    std::string first;
    cells_.reserve(columns.size() + 1);
    unwritten_.reserve(columns.size());
    for (const LogColumn& c : columns) {
        cells_.push_back({c.value, 0, static_cast<uint32_t>(first.size())});
        unwritten_.push_back(c.unwritten);
        first += ",0";
        flagged_ += c.unwritten != nullptr ? 1 : 0;
    }
    cells_.push_back({nullptr, 0, static_cast<uint32_t>(first.size())});  // the row's end
    buffer_.resize(std::max(buffer_bytes, 2 * longest_row_));  // the previous row and the next
    std::memcpy(buffer_.data(), first.data(), first.size());
    pending_ = used_ = first.size();
}

void CsvRowWriter::row(double time) { putRow<false>(time, 0); }

void CsvRowWriter::row(double time, ptrdiff_t moved) { putRow<true>(time, moved); }

template <bool kMoved>
void CsvRowWriter::putRow(double time, ptrdiff_t moved) {
    if (buffer_.size() - used_ < longest_row_) {
        flush();
    }
    char* const row = buffer_.data() + used_;
    char* const first = putValueRoomy(row, time);
    char* const end =
        flagged_ != 0 ? putCells<true, kMoved>(first, row, moved) : putCells<false, kMoved>(first, row, moved);
    cells_.back().offset = static_cast<uint32_t>(end - row);
    *end = '\n';
    previous_ = used_;
    used_ = static_cast<size_t>(end + 1 - buffer_.data());
}

template <bool kFlagged, bool kMoved>
[[gnu::always_inline]] inline char* CsvRowWriter::putCell(char* at, Cell*& next, const char* row,
                                                        const char* previous, ptrdiff_t moved) noexcept {
    Cell& c = *next++;
    const double v = c.value[kMoved ? moved : 0];
    const auto bits = std::bit_cast<uint64_t>(v);
    if constexpr (kFlagged) {
        const unsigned char*& unwritten = unwritten_[static_cast<size_t>(&c - cells_.data())];
        if (unwritten != nullptr) {
            if (*unwritten != 0) {
                c.offset = static_cast<uint32_t>(at - row);
                *at = ',';
                return at + 1;
            }
            unwritten = nullptr;  // written once, written for good
            c.bits = ~bits;         // no text of it yet
            --flagged_;
        }
    }
    char* const cell = at;
    if (bits == c.bits) {
        copyText(at, previous + c.offset);
        at += next->offset - c.offset;  // the next cell's offset is still the previous row's
    } else {
        at = putSmallWhole<true>(at, v);
        if (at == nullptr) [[unlikely]] {
            if constexpr (kFlagged) {
                *cell = ',';
                at = putOtherValue(cell + 1, v);
            } else {
                const Resume resume = putOtherCells<kMoved>(cell, v, next, moved);
                at = resume.at;
                next = resume.next;
            }
        }
        c.bits = bits;
    }
    c.offset = static_cast<uint32_t>(cell - row);
    return at;
}

template <bool kFlagged, bool kMoved>
char* CsvRowWriter::putCells(char* at, const char* row, ptrdiff_t moved) noexcept {
    const char* const previous = buffer_.data() + previous_;
    const Cell* const last = cells_.data() + cells_.size() - 1;  // the row's end
    Cell* next = cells_.data();
    // Two columns a turn: the loop's own count and branch, shared, are a tenth of a whole
    // number's cost.
    while (next != last) {
        at = putCell<kFlagged, kMoved>(at, next, row, previous, moved);
        if (next == last) {
            break;
        }
        at = putCell<kFlagged, kMoved>(at, next, row, previous, moved);
    }
    return at;
}

template <bool kMoved>
CsvRowWriter::Resume CsvRowWriter::putOtherCells(char* cell, double v, Cell* next, ptrdiff_t moved) noexcept {
    const char* const row = buffer_.data() + used_;
    const Cell* const last = &cells_.back();
#if defined(SFHOST_CSV_LOG_WIDE)
    if (wideBuild()) {
        const auto [at, after] = putOtherRunWide<kMoved>(row, last, cell, v, next, moved);
        return {at, after};
    }
#endif
    const auto [at, after] = putOtherRunBaseline<kMoved>(row, last, cell, v, next, moved);
    return {at, after};
}

size_t CsvRowWriter::bufferForRows(size_t columns, size_t rows) noexcept {
    // A row takes at most longest_row_ - kRoom bytes, the previous row kept at the start one
    // more, and a row is begun with longest_row_ bytes free.
    return (rows + 2) * ((kLongestValue + 1) * (columns + 1) + kRoom);
}

void CsvRowWriter::flush() {
    if (used_ > pending_) {
        // A failed write sets the stream's error flag, which its closing reports.
        [[maybe_unused]] const size_t written = std::fwrite(buffer_.data() + pending_, 1, used_ - pending_, out_);
    }
    markFlushed();
}

void CsvRowWriter::markFlushed() noexcept {
    const size_t kept = used_ - previous_;
    std::memmove(buffer_.data(), buffer_.data() + previous_, kept);
    previous_ = 0;
    pending_ = used_ = kept;
}

}  // namespace sfhost::cli
