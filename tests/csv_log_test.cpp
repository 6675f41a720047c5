// The rows of `sim --log`: the fast value texts against std::to_chars over edge values and
// random sweeps, and the row writer against rows built with the plain text (held values,
// values that flip, elements written late or never, a buffer that flushes mid-run).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "csv_log.hpp"
#include "model_support.hpp"
#include "process.hpp"

namespace {

using sfhost::cli::CsvRowWriter;
using sfhost::cli::kLongestValue;
using sfhost::cli::LogColumn;

std::string fast(double v) {
    char text[kLongestValue];
    return {text, sfhost::cli::putValue(text, v)};
}
std::string plain(double v) {
    char text[kLongestValue];
    return {text, sfhost::cli::putValuePlain(text, v)};
}

// Compares the two texts of `v`; the message names the value by its bits.
::testing::AssertionResult sameText(double v) {
    const std::string a = fast(v);
    const std::string b = plain(v);
    if (a == b) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "bits 0x" << std::hex << std::bit_cast<uint64_t>(v) << ": fast \"" << a
                                         << "\", std::to_chars \"" << b << "\"";
}

// Each value and row test runs in every build of the value writers that the processor can
// run (useWideValueWriters): the baseline one, and the wide one where there is one.
std::vector<bool> builds() {
    std::vector<bool> wide = {false};
    if (sfhost::cli::useWideValueWriters(true)) {
        wide.push_back(true);
    }
    return wide;
}

class InEachBuild : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(sfhost::cli::useWideValueWriters(GetParam()), GetParam()); }
    void TearDown() override { sfhost::cli::useWideValueWriters(true); }
};
std::string buildName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "wide" : "baseline"; }

class CsvValueText : public InEachBuild {};
class CsvRowText : public InEachBuild {};
INSTANTIATE_TEST_SUITE_P(Builds, CsvValueText, ::testing::ValuesIn(builds()), buildName);
INSTANTIATE_TEST_SUITE_P(Builds, CsvRowText, ::testing::ValuesIn(builds()), buildName);

struct TextRow {
    double value;
    const char* text;  // as std::to_chars writes it, spelled out to pin the form
};

const TextRow kTexts[] = {
    {0.0, "0"},
    {-0.0, "-0"},
    {1.0, "1"},
    {-1.0, "-1"},
    {7.5, "7.5"},
    {0.16000000000000003, "0.16000000000000003"},
    {10000.0, "10000"},
    {100000.0, "1e+05"},
    {-2000000.0, "-2e+06"},
    {12300000.0, "12300000"},
    {99999999.0, "99999999"},
    {99990000.0, "99990000"},
    {99900000.0, "99900000"},
    {100000000.0, "1e+08"},
    {2147483647.0, "2147483647"},
    {2147483648.0, "2147483648"},    // 2^31, where a 32-bit truncation overflows
    {-2147483648.0, "-2147483648"},
    {4294967296.0, "4294967296"},
    {123000000.0, "1.23e+08"},
    {1e15, "1e+15"},
    {1e22, "1e+22"},
    {1e23, "1e+23"},
    {123456789012345.0, "123456789012345"},
    {9007199254740991.0, "9007199254740991"},
    {9007199254740992.0, "9007199254740992"},
    {9007199254740994.0, "9007199254740994"},
    {18014398509481988.0, "18014398509481988"},
    {123456789012345680000.0, "123456789012345683968"},  // exact digits, not the shortest
    {0.001, "0.001"},
    {0.0001, "1e-04"},
    {0.00012, "0.00012"},
    {0.00001, "1e-05"},
    {0.000123, "0.000123"},
    {1.2e-05, "1.2e-05"},
    {0.0012, "0.0012"},
    {-0.00012345678901234567, "-0.00012345678901234567"},
    {1.5e-7, "1.5e-07"},
    {1e100, "1e+100"},
    {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {std::numeric_limits<double>::infinity(), "Inf"},
    {-std::numeric_limits<double>::infinity(), "-Inf"},
};

TEST_P(CsvValueText, EdgeValuesReadAsStdToCharsWritesThem) {
    for (const TextRow& row : kTexts) {
        EXPECT_EQ(plain(row.value), row.text) << "the reference itself";
        EXPECT_TRUE(sameText(row.value)) << row.text;
    }
}

// Every power of two and of ten, whole numbers near 2^53 and beyond, subnormals, and the
// neighbours of each (one ulp either way).
std::vector<double> boundaries() {
    std::vector<double> corpus;
    for (int e = -1074; e <= 1023; ++e) {
        corpus.push_back(std::ldexp(1.0, e));
    }
    for (int e = -323; e <= 308; ++e) {
        corpus.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
        corpus.push_back(std::strtod(("9.99e" + std::to_string(e)).c_str(), nullptr));
    }
    for (uint64_t k = 0; k < 64; ++k) {
        corpus.push_back(9007199254740992.0 - static_cast<double>(k));
        corpus.push_back(9007199254740992.0 + 2.0 * static_cast<double>(k));
        corpus.push_back(std::bit_cast<double>(k + 1));                         // the smallest subnormals
        corpus.push_back(std::bit_cast<double>(0x000FFFFFFFFFFFFFull - k));     // the largest subnormals
        corpus.push_back(std::ldexp(static_cast<double>(k * 1000 + 7), 20));    // whole, with trailing digits
    }
    for (uint64_t k = 0; k < 100000; ++k) {  // every whole number below 10^5, every 997th below 10^8
        corpus.push_back(static_cast<double>(k));
        corpus.push_back(static_cast<double>(k * 997 + 7));
    }
    for (uint64_t k = 1; k < 10000; ++k) {  // where a whole number's groups of four digits turn over
        corpus.push_back(static_cast<double>(k * 10000 - 1));
        corpus.push_back(static_cast<double>(k * 10000));
        corpus.push_back(static_cast<double>(k * 10000 + k));
    }
    // Whole numbers at the ends of every binary octave below 2^27 and either side of every
    // power of ten below 10^9: a whole number's count of digits is told from both.
    for (uint64_t k = 0; k <= 27; ++k) {
        for (const uint64_t end : {(uint64_t{1} << k) - 1, uint64_t{1} << k, (uint64_t{1} << k) + 1}) {
            corpus.push_back(static_cast<double>(end));
        }
    }
    for (uint64_t power = 10; power <= 1000000000; power *= 10) {
        corpus.push_back(static_cast<double>(power - 1));
        corpus.push_back(static_cast<double>(power + 1));
    }
    for (uint64_t unit = 1; unit <= 1000000000000000; unit *= 10) {  // round numbers about 2^53
        const uint64_t below = (uint64_t{1} << 53) / unit * unit;
        for (const uint64_t k : {below - unit, below, below + unit, below + 2 * unit}) {
            corpus.push_back(static_cast<double>(k));
        }
    }
    for (double v = 1e15; v <= 1e22; v *= 10.0) {
        for (double m : {1.0, 1.5, 2.0, 9.0, 123.0}) {
            corpus.push_back(v * m);
        }
    }
    for (const double v : std::vector<double>(corpus)) {
        corpus.push_back(std::nextafter(v, 0.0));
        corpus.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
    }
    return corpus;
}

// Around every power of two and of ten, whole numbers near 2^53 and beyond, subnormals, and
// the neighbours of each (one ulp either way), both signs.
TEST_P(CsvValueText, NeighboursOfPowersAndBoundariesMatchStdToChars) {
    const std::vector<double> corpus = boundaries();
    for (const double v : corpus) {
        EXPECT_TRUE(sameText(v));
        EXPECT_TRUE(sameText(-v));
    }
}

// Random bit patterns (every exponent), random whole numbers of every size, and short
// decimals as a simulation makes them (steps of 0.01, products of gains).
TEST_P(CsvValueText, RandomValuesMatchStdToChars) {
    std::mt19937_64 random(20261223);
    int failures = 0;
    const auto check = [&](double v) {
        if (failures < 10 && !sameText(v)) {
            ADD_FAILURE() << sameText(v).message();
            ++failures;
        }
    };
    for (int i = 0; i < 300000; ++i) {
        check(std::bit_cast<double>(random()));
        const int bits = static_cast<int>(random() % 64);
        check(static_cast<double>(static_cast<int64_t>(random() >> bits)) * (random() % 2 ? 1.0 : -1.0));
        check(static_cast<double>(i) * 0.01);
        check(0.9 * static_cast<double>(random() % 1000) / 7.0);
    }
}

// Every count of significant digits at every power of ten from 1e-9 to 1e22, random digits:
// each layout and each boundary between the layouts, for whole numbers and fractions alike.
TEST_P(CsvValueText, EveryDigitCountAtEveryPowerMatchesStdToChars) {
    std::mt19937_64 random(53);
    int failures = 0;
    for (int digits = 1; digits <= 17; ++digits) {
        for (int power = -9; power <= 22; ++power) {
            for (int i = 0; i < 40; ++i) {
                std::string text = std::to_string(1 + random() % 9) + ".";
                for (int d = 1; d < digits; ++d) {
                    text += static_cast<char>('0' + random() % 10);
                }
                if (i % 4 == 0 && digits > 1) {
                    text.back() = '1';  // no trailing zero: exactly `digits` digits where they round trip
                }
                const double v = std::strtod((text + "e" + std::to_string(power)).c_str(), nullptr);
                if (failures < 10 && !(sameText(v) && sameText(-v))) {
                    ADD_FAILURE() << sameText(v).message() << sameText(-v).message();
                    ++failures;
                }
            }
        }
    }
}

// Where the shortest digits are found without branches (normal values below 2^51 that are
// not powers of two): every binary exponent there with random significands, the values
// exactly halfway between two decimals of full length (c * 2^-2 for an odd c, the only
// ones below 2^51), and the edges of that range (2^51 and its neighbours, the smallest
// normal values, the first value past each power of two).
TEST_P(CsvValueText, ShortestDigitsAtEveryExponentAndTieMatchStdToChars) {
    std::mt19937_64 random(1953);
    int failures = 0;
    const auto check = [&](double v) {
        if (failures < 10 && !(sameText(v) && sameText(-v))) {
            ADD_FAILURE() << sameText(v).message();
            ++failures;
        }
    };
    constexpr uint64_t kSignificand = (uint64_t{1} << 52) - 1;
    for (uint64_t biased = 1; biased < 2047; ++biased) {
        check(std::bit_cast<double>(biased << 52 | 1));
        check(std::bit_cast<double>(biased << 52 | kSignificand));
        for (int i = 0; i < 40; ++i) {
            check(std::bit_cast<double>(biased << 52 | (random() & kSignificand)));
        }
    }
    for (int i = 0; i < 20000; ++i) {
        const uint64_t odd = (uint64_t{1} << 52) | (random() & kSignificand) | 1;
        check(std::ldexp(static_cast<double>(odd), -2));  // a tie: w has a half
        check(std::ldexp(static_cast<double>(odd), -3));
    }
    for (const double v : {0x1p51, 0x1p50 + 0.25, 0x1p50 + 0.75, 0x1p51 - 0.25, 0x1p51 - 0.75, 0x1p51 + 0.5,
                           0x1p52 - 0.5, 0x1p-1022, 0x1.0000000000001p-1022, 0x1.fffffffffffffp-1023}) {
        check(v);
        check(std::nextafter(v, 0.0));
        check(std::nextafter(v, 1e300));
    }
}

// A long sweep, run by hand: SFHOST_SWEEP_VALUES random bit patterns (default 10^8) from the
// seed SFHOST_SWEEP_SEED, and the 1000 values either side of every power of two and of ten.
// `csv_log_test --gtest_also_run_disabled_tests --gtest_filter=*Sweep*`.
TEST_P(CsvValueText, DISABLED_SweepMatchesStdToChars) {
    const char* values = std::getenv("SFHOST_SWEEP_VALUES");
    const char* seed = std::getenv("SFHOST_SWEEP_SEED");
    const uint64_t count = values != nullptr ? std::strtoull(values, nullptr, 10) : 100000000;
    std::mt19937_64 random(seed != nullptr ? std::strtoull(seed, nullptr, 10) : 1);
    uint64_t failures = 0;
    const auto check = [&](double v) {
        if (!sameText(v)) {
            if (failures < 10) {
                ADD_FAILURE() << sameText(v).message();
            }
            ++failures;
        }
    };
    for (uint64_t i = 0; i < count; ++i) {
        check(std::bit_cast<double>(random()));
    }
    std::vector<double> powers;
    for (int e = -1074; e <= 1023; ++e) {
        powers.push_back(std::ldexp(1.0, e));
    }
    for (int e = -323; e <= 308; ++e) {
        powers.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
    }
    for (const double power : powers) {
        for (const double toward : {0.0, std::numeric_limits<double>::infinity()}) {
            double v = power;
            for (int k = 0; k < 1000 && v != 0.0 && std::isfinite(v); ++k) {
                check(v);
                v = std::nextafter(v, toward);
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

// Runs the writer over `steps` of `values` (each step's values copied into the columns'
// slots, each flag set as given) and returns what reached the stream.
struct Step {
    double time;
    std::vector<double> values;
    std::vector<unsigned char> unwritten;
};

std::string written(const std::vector<Step>& steps, size_t buffer_bytes, bool flags) {
    const size_t width = steps.front().values.size();
    std::vector<double> slots(width);
    std::vector<unsigned char> unwritten(width, 1);
    std::vector<LogColumn> columns;
    for (size_t k = 0; k < width; ++k) {
        columns.push_back({&slots[k], flags ? &unwritten[k] : nullptr});
    }
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = ::open_memstream(&data, &size);
    {
        CsvRowWriter writer(stream, columns, buffer_bytes);
        for (const Step& s : steps) {
            slots = s.values;
            unwritten = s.unwritten;
            writer.row(s.time);
        }
        writer.flush();
    }
    std::fclose(stream);
    std::string out(data, size);
    std::free(data);
    return out;
}

// The same rows built cell by cell with the plain text.
std::string expected(const std::vector<Step>& steps, bool flags) {
    std::string out;
    std::vector<bool> seen(steps.front().values.size(), false);
    for (const Step& s : steps) {
        out += plain(s.time);
        for (size_t k = 0; k < s.values.size(); ++k) {
            out += ',';
            if (!flags || s.unwritten[k] == 0 || seen[k]) {
                seen[k] = true;
                out += plain(s.values[k]);
            }
        }
        out += '\n';
    }
    return out;
}

TEST_P(CsvRowText, RowsMatchThePlainTextCellByCell) {
    // Column 0 holds, 1 flips between two texts, 2 between 0.0 and -0.0 (equal, different
    // bits), 3 counts whole numbers, 4 takes random bits, 5 is written from step 3 on, 6 never,
    // 7 takes whole numbers of either sign, of 0 to 9 digits, some with trailing zeros; 8 to 11
    // take doubles of full precision from 1e-6 to 1e6 or any of the others' values, so that
    // neighbours that are written together meet every layout, held values and the row's end.
    std::mt19937_64 random(7);
    std::vector<Step> steps;
    for (int i = 0; i < 2000; ++i) {
        const double t = static_cast<double>(i) * 0.01;
        const auto whole = (static_cast<int64_t>(random() % 2000000001) - 1000000000) /
                           static_cast<int64_t>(std::pow(10.0, static_cast<double>(random() % 10)));
        const auto zeros = static_cast<int64_t>(std::pow(10.0, static_cast<double>(random() % 7)));
        std::vector<double> values = {7.5,
                                      i % 2 ? 0.1 : 0.30000000000000004,
                                      i % 2 ? -0.0 : 0.0,
                                      static_cast<double>(i * 1000),
                                      std::bit_cast<double>(random()),
                                      static_cast<double>(i) / 3.0,
                                      0.0,
                                      static_cast<double>(i % 3 ? whole : whole % 1000 * zeros)};
        for (int k = 0; k < 4; ++k) {
            const double scale = std::pow(10.0, static_cast<double>(random() % 13) - 6.0);
            const double any = values[random() % values.size()];
            values.push_back(random() % 3 ? std::uniform_real_distribution<double>(-1.0, 1.0)(random) * scale : any);
        }
        values[9] = i % 4 == 0 ? 2.5 : values[9];  // now and then held
        values[11] = i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : values[11];
        steps.push_back({t, values, {0, 0, 0, 0, 0, static_cast<unsigned char>(i < 3 ? 1 : 0), 1, 0, 0, 0, 0, 0}});
    }
    // The flag of an element once written is not read again (a block cannot unwrite it).
    steps[10].unwritten[5] = 1;
    for (const bool flags : {true, false}) {
        const std::string want = expected(steps, flags);
        for (const size_t buffer : {size_t{0}, size_t{4096}, CsvRowWriter::kBufferBytes}) {
            EXPECT_EQ(written(steps, buffer, flags), want) << "buffer " << buffer << ", flags " << flags;
        }
    }
}

// Values of every kind in rows of sixteen changing cells, where neighbours are converted
// together and runs of them are written pair after pair: the boundary values, random bit
// patterns, doubles of full precision from 1e-6 to 1e6 (mostly laid out with a fraction, the
// layout that pairs take without a branch) and whole numbers, in random order, both signs.
TEST_P(CsvRowText, ValuesOfEveryKindInRowsMatchThePlainText) {
    std::mt19937_64 random(1224);
    std::vector<double> corpus = boundaries();
    for (int i = 0; i < 200000; ++i) {
        corpus.push_back(std::bit_cast<double>(random()));
        const double scale = std::pow(10.0, static_cast<double>(random() % 13) - 6.0);
        corpus.push_back(std::uniform_real_distribution<double>(-1.0, 1.0)(random) * scale);
        corpus.push_back(std::uniform_real_distribution<double>(-1.0, 1.0)(random) * scale);
        corpus.push_back(static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))));
    }
    std::shuffle(corpus.begin(), corpus.end(), random);
    std::vector<Step> steps;
    for (size_t at = 0; at + 16 <= corpus.size(); at += 16) {
        std::vector<double> values(corpus.begin() + static_cast<std::ptrdiff_t>(at),
                                   corpus.begin() + static_cast<std::ptrdiff_t>(at + 16));
        for (double& v : values) {
            v = random() % 2 ? -v : v;
        }
        steps.push_back({static_cast<double>(steps.size()) * 0.01, values, std::vector<unsigned char>(16, 0)});
    }
    const std::string got = written(steps, CsvRowWriter::kBufferBytes, false);
    const std::string want = expected(steps, false);
    if (got != want) {  // the first row that differs, whole
        const size_t differs = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                                                   got.begin());
        const size_t start = differs == 0 ? 0 : got.rfind('\n', differs - 1) + 1;
        ADD_FAILURE() << "written \"" << got.substr(start, got.find('\n', start) - start) << "\"\nexpected \""
                      << want.substr(start, want.find('\n', start) - start) << "\"";
    }
}

TEST(CsvRowWriter, NoColumnsGiveTheTimeAlone) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = ::open_memstream(&data, &size);
    {
        CsvRowWriter writer(stream, {});
        writer.row(0.0);
        writer.row(0.5);
        writer.flush();
    }
    std::fclose(stream);
    EXPECT_EQ(std::string(data, size), "0\n0.5\n");
    std::free(data);
}

// A whole run through sfhost: every cell of a log of several MiB (so that the buffer is
// handed over many times) is the plain text of its own value, and the rows are all there.
// Twenty copies of an accumulator that swings between its limits give held values (the
// constants), values that flip between two texts (the limits), whole numbers (the comparisons)
// and doubles of full precision (the limits times a sine wave).
TEST(CsvRowWriter, ALoggedRunWritesEveryCellAsThePlainTextOfItsValue) {
    using sfb_test::builtin;
    using sfb_test::line;
    std::string system;
    for (int u = 0; u < 20; ++u) {
        const std::string n = std::to_string(u);
        system += builtin("Constant", "k" + n, "Value \"0.5\"") + builtin("UnitDelay", "d" + n) +
                  builtin("Gain", "g" + n, "Gain \"-1.1\"") + builtin("Sum", "s" + n) +
                  builtin("Saturate", "l" + n, "UpperLimit \"" + std::to_string(10 + u) + "\"  LowerLimit \"-10\"") +
                  builtin("RelationalOperator", "r" + n, "Operator \">\"") + builtin("Product", "p" + n) +
                  builtin("Sin", "w" + n, "Amplitude \"" + std::to_string(u + 1) + "\"  Frequency \"3\"") +
                  line("l" + n, 1, "d" + n, 1) + line("d" + n, 1, "g" + n, 1) + line("g" + n, 1, "s" + n, 1) +
                  line("k" + n, 1, "s" + n, 2) + line("s" + n, 1, "l" + n, 1) + line("l" + n, 1, "r" + n, 1) +
                  line("k" + n, 1, "r" + n, 2) + line("l" + n, 1, "p" + n, 1) + line("w" + n, 1, "p" + n, 2);
    }
    sfb_test::ScratchDir dir;
    const auto model = dir.write("acc.mdl", sfb_test::modelText(system, "FixedStep \"0.01\"\n  StopTime \"40\""));
    const auto csv = dir.path() / "acc.csv";
    const auto ran = sfb_test::runProcess({SFB_SFHOST, "sim", model.string(), "--log-all", "--log", csv.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string text = sfb_test::readFile(csv);
    ASSERT_GT(text.size(), 3 * CsvRowWriter::kBufferBytes);
    size_t rows = 0;
    size_t cells = 0;
    size_t wrong = 0;
    size_t at = text.find('\n') + 1;  // past the header
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last row ends its line";
        for (size_t cell = at; cell <= end;) {
            const size_t stop = std::min(text.find(',', cell), end);
            const std::string value = text.substr(cell, stop - cell);
            if (plain(std::strtod(value.c_str(), nullptr)) != value && wrong++ < 5) {
                ADD_FAILURE() << "row " << rows << ": \"" << value << "\"";
            }
            ++cells;
            cell = stop + 1;
        }
        ++rows;
        at = end + 1;
    }
    EXPECT_EQ(rows, 4001u);
    EXPECT_EQ(cells, rows * (1 + 20 * 8));
    EXPECT_EQ(wrong, 0u);
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(sfhost::cli::csvField("m/S:in1"), "m/S:in1");
    EXPECT_EQ(sfhost::cli::csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(sfhost::cli::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(sfhost::cli::csvField("two\nlines"), "\"two\nlines\"");
}

}  // namespace
