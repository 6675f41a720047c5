// The rows of `sfhost sim --log` made by several threads at once. Rows are collected into
// chunks, and the chunks are turned into text in turns by the calling thread and worker
// threads, each by a CsvRowWriter of its own: the calling thread's reads the elements
// themselves as each row is taken, a worker's reads a copy of its chunk's values taken at
// each step. The texts go to the stream in the chunks' order. The log is byte for byte what
// one CsvRowWriter writes: a value's text depends on the value alone, and a writer that meets
// a value it held in its own previous row (some chunks back) copies the text it made of the
// same bits.
//
// Turns rather than handing each chunk to whichever thread is free: measured, the caller then
// often took a chunk that a worker was about to be free for, and made two to its one.
// With one formatter (a machine of one CPU, or a caller's choice) it is a CsvRowWriter on the
// elements, with no copies and no threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "csv_log.hpp"

namespace sfhost::cli {

class ParallelRowWriter {
public:
    // The most formatters by default, and the values a chunk holds by default (its rows are
    // as many as fit, one at least).
    static constexpr unsigned kMostFormatters = 4;
    static constexpr size_t kChunkValues = size_t{1} << 15;

    // The formatters a log takes on this process's CPUs: one per CPU the process may run on,
    // kMostFormatters at most.
    static unsigned defaultFormatters();

    // Throws std::runtime_error for a row that could take more than 4 GiB. Starts formatters - 1
    // threads (fewer when the system refuses more).
    ParallelRowWriter(std::FILE* out, const std::vector<LogColumn>& columns, unsigned formatters = defaultFormatters(),
                      size_t chunk_values = kChunkValues);
    ParallelRowWriter(const ParallelRowWriter&) = delete;
    ParallelRowWriter& operator=(const ParallelRowWriter&) = delete;
    // Stops the threads. Does not flush: rows not yet flushed belong to a log that is not kept.
    ~ParallelRowWriter();

    // Takes the row of `time`: the values the elements hold now.
    void row(double time);
    // Hands every row taken so far to the stream, in order.
    void flush();

    // The formatters at work, the calling thread's included.
    unsigned formatters() const noexcept { return static_cast<unsigned>(formatters_.size()); }

private:
    // An element that became written at a row (counted from the run's first): from that row
    // on its cells hold its value.
    struct Written {
        uint64_t row;
        uint32_t column;
    };

    // One formatter: its CsvRowWriter and, for a worker, its chunk's values (per row the time,
    // then each element's value), which its writer reads in place, row after row, the flags
    // it reads, its thread and the state it is handed chunks in.
    struct Formatter {
        std::vector<double> values;
        size_t rows = 0;
        uint64_t first_row = 0;     // of its chunk, counted from the run's first
        size_t written_end = 0;     // the Written entries that its chunk may apply
        size_t written_next = 0;    // the first Written entry it has not applied
        std::vector<unsigned char> unwritten;
        std::unique_ptr<CsvRowWriter> writer;
        // Its text of a chunk waits to be written while the chunks before it are made.
        bool holds_text = false;

        std::thread thread;  // none for the calling thread's formatter
        std::mutex mutex;
        std::condition_variable changed;
        // Changed under the mutex; read without it while a thread watches for a change.
        std::atomic<bool> busy = false;  // a chunk handed over and not made yet
        std::atomic<bool> stop = false;
        std::chrono::microseconds watch{0};  // how long it watches for its next chunk (under the mutex)
    };

    void work(Formatter& f);
    static void format(Formatter& f, const Written* written) noexcept;
    // Ends the chunk in `f`: hands it to f's thread, if any (the calling thread's is made).
    void complete(Formatter& f);
    // Waits until `f` has made its chunk and writes its text.
    void writeOut(Formatter& f);
    Formatter& current() noexcept { return *formatters_[next_chunk_ % formatters_.size()]; }

    // A run of elements that lie next to each other in memory, as the elements of a signal do:
    // a worker's row copies it in one go.
    struct Run {
        const double* first;
        size_t count;
    };

    std::FILE* out_;
    // For the workers' copies: the elements in runs, their flags (null for those without
    // one), and the elements seen written, in the order of their rows, with room for every
    // flagged element, so that it never moves while the threads read it.
    size_t width_;
    std::vector<Run> runs_;
    std::vector<const unsigned char*> flags_;
    size_t chunk_rows_;
    std::vector<std::unique_ptr<Formatter>> formatters_;
    std::unique_ptr<Written[]> written_;
    size_t written_count_ = 0;
    std::vector<uint32_t> flagged_;  // the elements whose flag is still read
    uint64_t next_row_ = 0;
    uint64_t next_chunk_ = 0;
};

}  // namespace sfhost::cli
