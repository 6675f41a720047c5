// The rows of `sim --log` made by several threads: byte for byte those of one CsvRowWriter,
// whatever the count of formatters and the size of the chunks, with elements written late or
// never, a flush in the middle of a chunk, and nothing written of the rows not flushed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "csv_log.hpp"
#include "parallel_rows.hpp"

namespace {

using sfhost::cli::CsvRowWriter;
using sfhost::cli::LogColumn;
using sfhost::cli::ParallelRowWriter;

// A stream in memory, read back once closed.
class MemoryStream {
public:
    MemoryStream() : stream_(::open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        close();
        std::free(data_);
    }
    std::FILE* get() const { return stream_; }
    std::string text() {
        close();
        return {data_, size_};
    }

private:
    void close() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
    }
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

// The elements of a run: each step sets their values and flags, then a row is taken.
struct LogRun {
    std::vector<std::vector<double>> values;  // per step
    std::vector<std::vector<unsigned char>> unwritten;
    size_t flush_at = 0;  // a flush after this many rows, too (0: only at the end)
    // The second half of the elements in the reverse order of their places in memory, which
    // a worker's copy then takes one by one (the first half it takes in one run).
    bool scattered = false;
};

// Held values, values that flip, whole numbers, doubles of full precision, NaN and random
// bits; element 2 is written from step 5 on, element 6 never, element 7 at a random step,
// and elements 8 on without flags.
LogRun makeRun(size_t steps, size_t width, uint64_t seed) {
    std::mt19937_64 random(seed);
    LogRun run;
    const size_t late = random() % steps;
    for (size_t i = 0; i < steps; ++i) {
        std::vector<double> v(width);
        std::vector<unsigned char> u(width, 0);
        for (size_t k = 0; k < width; ++k) {
            switch (k % 6) {
                case 0: v[k] = 2.5; break;
                case 1: v[k] = i % 2 ? 0.1 : -0.0; break;
                case 2: v[k] = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000); break;
                case 3: v[k] = std::uniform_real_distribution<double>(-1.0, 1.0)(random) * 1e4; break;
                case 4: v[k] = i % 5 ? std::bit_cast<double>(random()) : std::numeric_limits<double>::quiet_NaN(); break;
                default: v[k] = static_cast<double>(i) / 7.0; break;
            }
        }
        if (width > 7) {
            u[2] = i < 5 ? 1 : 0;
            u[6] = 1;
            u[7] = i < late ? 1 : 0;
        }
        run.values.push_back(v);
        run.unwritten.push_back(u);
    }
    return run;
}

// The text `Writer` makes of `run`, its elements flagged below 8.
template <class Writer, class... Options>
std::string written(const LogRun& run, Options... options) {
    const size_t width = run.values.front().size();
    std::vector<double> slots(width);
    std::vector<unsigned char> unwritten(width, 1);
    std::vector<size_t> place(width);  // of each element's value in `slots`
    std::vector<LogColumn> columns;
    for (size_t k = 0; k < width; ++k) {
        place[k] = run.scattered && k >= width / 2 ? width - 1 - (k - width / 2) : k;
        columns.push_back({&slots[place[k]], k < 8 ? &unwritten[k] : nullptr});
    }
    MemoryStream stream;
    {
        Writer writer(stream.get(), columns, options...);
        for (size_t i = 0; i < run.values.size(); ++i) {
            for (size_t k = 0; k < width; ++k) {
                slots[place[k]] = run.values[i][k];
            }
            unwritten = run.unwritten[i];
            writer.row(static_cast<double>(i) * 0.01);
            if (i + 1 == run.flush_at) {
                writer.flush();
            }
        }
        writer.flush();
    }
    return stream.text();
}

TEST(ParallelRowWriter, RowsAreThoseOfOneWriter) {
    struct Case {
        size_t steps;
        size_t width;
        size_t flush_at;
        bool scattered;
    };
    const Case cases[] = {{300, 14, 0, false}, {300, 14, 97, false}, {200, 23, 0, true},
                          {64, 1, 10, false},  {40, 0, 0, false},    {7, 9, 0, false}};
    for (const Case& c : cases) {
        LogRun run = makeRun(c.steps, std::max<size_t>(c.width, 1), c.steps + c.width);
        if (c.width == 0) {
            for (auto& v : run.values) v.clear();
            for (auto& u : run.unwritten) u.clear();
        }
        run.flush_at = c.flush_at;
        run.scattered = c.scattered;
        const std::string want = written<CsvRowWriter>(run);  // the reference: one writer on the elements
        for (const unsigned formatters : {1u, 2u, 3u, 5u}) {
            // A chunk of one row, of a few rows, and of more rows than the run has.
            for (const size_t chunk_values : {size_t{1}, size_t{3} * (c.width + 1), size_t{1} << 15}) {
                EXPECT_EQ(written<ParallelRowWriter>(run, formatters, chunk_values), want)
                    << c.steps << " steps of " << c.width << (c.scattered ? " scattered" : "") << " elements, "
                    << formatters << " formatters, chunks of "
                    << chunk_values << " values";
            }
        }
    }
}

// Rows go to the stream as their chunks are made, as a single writer's go when its buffer is
// full; those of the chunks still open when the writer goes are dropped, and what was written
// ends with a whole row.
TEST(ParallelRowWriter, RowsNotFlushedAreNotWritten) {
    LogRun run = makeRun(51, 10, 3);
    run.flush_at = 0;
    const std::string all = written<CsvRowWriter>(run);
    std::vector<double> slots(10);
    std::vector<unsigned char> unwritten(10, 1);
    std::vector<LogColumn> columns;
    for (size_t k = 0; k < slots.size(); ++k) {
        columns.push_back({&slots[k], k < 8 ? &unwritten[k] : nullptr});
    }
    for (const unsigned formatters : {1u, 3u}) {
        MemoryStream stream;
        {
            ParallelRowWriter writer(stream.get(), columns, formatters, 22);  // chunks of two rows
            for (size_t i = 0; i < run.values.size(); ++i) {
                slots = run.values[i];
                unwritten = run.unwritten[i];
                writer.row(static_cast<double>(i) * 0.01);
            }
        }
        const std::string text = stream.text();
        EXPECT_LT(text.size(), all.size()) << formatters << " formatters";
        EXPECT_EQ(text, all.substr(0, text.size())) << formatters << " formatters";
        EXPECT_TRUE(text.empty() || text.back() == '\n') << formatters << " formatters";
    }
}

TEST(ParallelRowWriter, TakesAFormatterPerCpuUpToItsMost) {
    const unsigned n = ParallelRowWriter::defaultFormatters();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, ParallelRowWriter::kMostFormatters);
    MemoryStream stream;
    double value = 1.5;
    EXPECT_EQ(ParallelRowWriter(stream.get(), {{&value, nullptr}}, 3).formatters(), 3u);
}

}  // namespace
