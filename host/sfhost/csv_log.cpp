#include "csv_log.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

// fmt's Dragonbox gives the same shortest digits as std::to_chars in a fraction of its time;
// only its conversion to digits and exponent is used, the text is laid out here as
// std::to_chars lays it out (the tests compare the two over a corpus of edge values).
#include <fmt/format.h>

namespace sfhost::cli {

namespace {

constexpr uint64_t kPow10[20] = {1,
                                 10,
                                 100,
                                 1000,
                                 10000,
                                 100000,
                                 1000000,
                                 10000000,
                                 100000000,
                                 1000000000,
                                 10000000000,
                                 100000000000,
                                 1000000000000,
                                 10000000000000,
                                 100000000000000,
                                 1000000000000000,
                                 10000000000000000,
                                 100000000000000000,
                                 1000000000000000000,
                                 10000000000000000000u};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of `x` > 0.
int digitCount(uint64_t x) noexcept {
    const int t = (static_cast<int>(std::bit_width(x)) * 1233) >> 12;
    return t - (x < kPow10[t] ? 1 : 0) + 1;
}

void putPair(char* at, uint32_t v) noexcept { std::memcpy(at, kPairs + 2 * v, 2); }

// Exactly eight digits of `v` < 10^8, leading zeros included.
void putEight(char* at, uint32_t v) noexcept {
    const uint32_t high = v / 10000;
    const uint32_t low = v % 10000;
    putPair(at, high / 100);
    putPair(at + 2, high % 100);
    putPair(at + 4, low / 100);
    putPair(at + 6, low % 100);
}

// The `n` digits of `v` at `at`, `n` being digitCount(v).
void putDigits(char* at, uint64_t v, int n) noexcept {
    char* end = at + n;
    while (v >= 100000000) {
        end -= 8;
        putEight(end, static_cast<uint32_t>(v % 100000000));
        v /= 100000000;
    }
    auto rest = static_cast<uint32_t>(v);
    while (rest >= 100) {
        end -= 2;
        putPair(end, rest % 100);
        rest /= 100;
    }
    if (rest >= 10) {
        putPair(end - 2, rest);
    } else {
        end[-1] = static_cast<char>('0' + rest);
    }
}

// Writes significand * 10^exponent (significand > 0, without trailing zeros) in the shorter of
// the fixed and the scientific layout, the fixed one on a tie, as std::to_chars does. A fixed
// layout with zeros before the point is only written when `exact` says the value is that whole
// number exactly (below 2^53); otherwise nullptr: std::to_chars writes such a number's exact
// digits, not the shortest ones padded with zeros.
char* putDecimal(char* at, uint64_t significand, int exponent, bool exact) noexcept {
    const int n = digitCount(significand);
    const int point = n - 1 + exponent;  // the power of ten of the first digit
    const int magnitude = point < 0 ? -point : point;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    const int fixed = exponent >= 0 ? n + exponent : point >= 0 ? n + 1 : n + 1 - point;
    if (fixed <= scientific) {
        if (exponent >= 0) {
            if (!exact) {
                return nullptr;
            }
            putDigits(at, significand, n);
            std::memset(at + n, '0', static_cast<size_t>(exponent));
            return at + n + exponent;
        }
        if (point >= 0) {
            putDigits(at + 1, significand, n);
            std::memmove(at, at + 1, static_cast<size_t>(point) + 1);
            at[point + 1] = '.';
            return at + n + 1;
        }
        at[0] = '0';
        at[1] = '.';
        std::memset(at + 2, '0', static_cast<size_t>(-point - 1));
        putDigits(at + 1 - point, significand, n);
        return at + n + 1 - point;
    }
    putDigits(at + 1, significand, n);
    at[0] = at[1];
    char* p = at + 1;
    if (n > 1) {
        at[1] = '.';
        p = at + n + 1;
    }
    *p++ = 'e';
    *p++ = point < 0 ? '-' : '+';
    if (magnitude >= 100) {
        *p++ = static_cast<char>('0' + magnitude / 100);
    }
    putPair(p, static_cast<uint32_t>(magnitude % 100));
    return p + 2;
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

char* putValue(char* at, double v) noexcept {
    const bool negative = std::signbit(v);
    const double magnitude = std::fabs(v);
    char* digits = at + (negative ? 1 : 0);
    *at = '-';
    if (magnitude < 0x1p53) {  // false for NaN
        const auto whole = static_cast<uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            if (whole == 0) {
                *digits = '0';
                return digits + 1;
            }
            uint64_t significand = whole;
            int exponent = 0;
            while (significand % 10 == 0) {
                significand /= 10;
                ++exponent;
            }
            return putDecimal(digits, significand, exponent, true);
        }
    } else if (!std::isfinite(magnitude)) {
        return putValuePlain(at, v);
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    char* end = putDecimal(digits, decimal.significand, decimal.exponent, false);
    return end != nullptr ? end : putValuePlain(at, v);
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
    : out_(out), longest_row_((kLongestValue + 1) * (columns.size() + 1) + sizeof(Cell::text)) {
    cells_.reserve(columns.size());
    for (const LogColumn& c : columns) {
        Cell cell{c.value, c.unwritten, 0, 2, {}};
        std::memcpy(cell.text, ",0", 2);  // the text of the bits 0
        cells_.push_back(cell);
    }
    buffer_.resize(std::max(buffer_bytes, 2 * longest_row_));
}

void CsvRowWriter::row(double time) {
    if (buffer_.size() - used_ < longest_row_) {
        flush();
    }
    char* at = putValue(buffer_.data() + used_, time);
    for (Cell& c : cells_) {
        if (c.unwritten != nullptr) [[unlikely]] {
            if (*c.unwritten != 0) {
                *at++ = ',';
                continue;
            }
            c.unwritten = nullptr;  // written once, written for good
        }
        const double v = *c.value;
        const auto bits = std::bit_cast<uint64_t>(v);
        if (bits != c.bits) {
            c.bits = bits;
            c.size = static_cast<uint32_t>(putValue(c.text + 1, v) - c.text);
        }
        std::memcpy(at, c.text, sizeof c.text);
        at += c.size;
    }
    *at++ = '\n';
    used_ = static_cast<size_t>(at - buffer_.data());
}

void CsvRowWriter::flush() {
    if (used_ > 0) {
        // A failed write sets the stream's error flag, which its closing reports.
        [[maybe_unused]] const size_t written = std::fwrite(buffer_.data(), 1, used_, out_);
        used_ = 0;
    }
}

}  // namespace sfhost::cli
