#include "parallel_rows.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace sfhost::cli {

namespace {

// How long a thread watches for the other's change before it sleeps. A chunk takes a hundred
// microseconds and more to make, and a sleeping thread takes ten and more to wake, which
// then delay the other: watching for about one chunk's time costs at most that much of a
// CPU per chunk, the thread's own, which it would otherwise leave idle.
constexpr auto kWatch = std::chrono::microseconds(200);

// Waits until `ready()`, with `lock` (of the mutex under which the state changes) held when
// it returns: watches the state without the lock for up to `watch`, then sleeps on `changed`.
// It yields the CPU between looks: where the two threads share a CPU with each other or
// with other work, a thread that only watched would keep the other from running (measured:
// twice the time, with a busy loop on one of the two CPUs).
template <class Ready>
void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, std::chrono::microseconds watch,
               Ready ready) {
    if (!ready() && watch.count() > 0) {
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + watch;
        while (!ready() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        lock.lock();
    }
    changed.wait(lock, ready);
}

}  // namespace

unsigned ParallelRowWriter::defaultFormatters() {
    unsigned cpus = 0;
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpus = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    if (cpus == 0) {
        cpus = std::thread::hardware_concurrency();
    }
    return std::clamp(cpus, 1u, kMostFormatters);
}

ParallelRowWriter::ParallelRowWriter(std::FILE* out, const std::vector<LogColumn>& columns, unsigned formatters,
                                     size_t chunk_values)
    : out_(out), width_(columns.size()), chunk_rows_(std::max<size_t>(1, chunk_values / (columns.size() + 1))) {
    const size_t width = columns.size();
    // Its text is taken after every chunk (writeOut): it never writes by itself.
    const auto writerOn = [&](const std::vector<LogColumn>& on) {
        return std::make_unique<CsvRowWriter>(nullptr, on, CsvRowWriter::bufferForRows(width, chunk_rows_));
    };
    // The calling thread's formatter reads the elements themselves, as they are at the step.
    formatters_.push_back(std::make_unique<Formatter>());
    formatters_[0]->writer = writerOn(columns);
    for (unsigned i = 1; i < formatters; ++i) {
        auto f = std::make_unique<Formatter>();
        f->values.resize(chunk_rows_ * (width + 1));
        f->unwritten.assign(width, 1);
        std::vector<LogColumn> own;
        own.reserve(width);
        for (size_t k = 0; k < width; ++k) {
            // The first row's values: format() moves the writer on to each row in turn.
            own.push_back({&f->values[1 + k], columns[k].unwritten != nullptr ? &f->unwritten[k] : nullptr});
        }
        f->writer = writerOn(own);
        formatters_.push_back(std::move(f));
    }
    if (formatters_.size() == 1) {
        return;  // the elements' values and flags are read by the one formatter itself
    }
    flags_.reserve(width);
    for (const LogColumn& c : columns) {
        if (!runs_.empty() && runs_.back().first + runs_.back().count == c.value) {
            ++runs_.back().count;
        } else {
            runs_.push_back({c.value, 1});
        }
        if (c.unwritten != nullptr) {
            flagged_.push_back(static_cast<uint32_t>(flags_.size()));
        }
        flags_.push_back(c.unwritten);
    }
    written_ = std::make_unique<Written[]>(flagged_.size());
    // The threads last, once everything they read is in place.
    for (size_t i = 1; i < formatters_.size(); ++i) {
        try {
            formatters_[i]->thread = std::thread([this, f = formatters_[i].get()] { work(*f); });
        } catch (const std::system_error&) {  // no more threads: the ones started do the work
            formatters_.resize(i);
            break;
        }
    }
    if (formatters_.size() == 1) {
        flagged_.clear();  // no worker needs to know when an element was first written
    }
    // With two formatters a worker's next chunk comes as soon as the calling thread has made
    // its own and copied the next; with more, only after the others' turns, longer than a
    // watch: those workers sleep at once.
    for (size_t i = 1; i < formatters_.size(); ++i) {
        const std::lock_guard<std::mutex> lock(formatters_[i]->mutex);
        formatters_[i]->watch = formatters_.size() == 2 ? kWatch : std::chrono::microseconds(0);
    }
}

ParallelRowWriter::~ParallelRowWriter() {
    for (const auto& f : formatters_) {
        if (f->thread.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(f->mutex);
                f->stop = true;
            }
            f->changed.notify_all();
            f->thread.join();
        }
    }
}

void ParallelRowWriter::row(double time) {
    if (!flagged_.empty()) {
        // An element seen written stays written: its flag is not read again.
        size_t kept = 0;
        for (const uint32_t k : flagged_) {
            if (*flags_[k] == 0) {
                written_[written_count_++] = {next_row_, k};
            } else {
                flagged_[kept++] = k;
            }
        }
        flagged_.resize(kept);
    }
    Formatter& f = current();
    if (f.rows == 0) {
        f.first_row = next_row_;
    }
    if (!f.thread.joinable()) {
        f.writer->row(time);  // the calling thread's chunk is made as it goes
    } else {
        double* at = f.values.data() + f.rows * (width_ + 1);
        *at++ = time;
        for (const Run& run : runs_) {
            if (run.count == 1) {
                *at++ = *run.first;
            } else {
                std::memcpy(at, run.first, run.count * sizeof(double));
                at += run.count;
            }
        }
    }
    ++next_row_;
    if (++f.rows == chunk_rows_) {
        complete(f);
    }
}

void ParallelRowWriter::flush() {
    if (current().rows > 0) {
        complete(current());
    }
    // The oldest text first: that of the formatter whose turn comes next.
    for (size_t i = 0; i < formatters_.size(); ++i) {
        writeOut(*formatters_[(next_chunk_ + i) % formatters_.size()]);
    }
}

void ParallelRowWriter::complete(Formatter& f) {
    f.written_end = written_count_;
    f.holds_text = true;
    if (f.thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(f.mutex);
            f.busy = true;
        }
        f.changed.notify_all();
    }
    ++next_chunk_;
    // The next chunk's formatter gives up its text first: it is the oldest not yet written.
    writeOut(current());
}

void ParallelRowWriter::writeOut(Formatter& f) {
    if (!f.holds_text) {
        return;
    }
    if (f.thread.joinable()) {
        std::unique_lock<std::mutex> lock(f.mutex);
        waitUntil(lock, f.changed, kWatch, [&f] { return !f.busy; });
    }
    const std::string_view text = f.writer->buffered();
    if (!text.empty()) {
        // A failed write sets the stream's error flag, which its closing reports.
        [[maybe_unused]] const size_t written = std::fwrite(text.data(), 1, text.size(), out_);
    }
    f.writer->markFlushed();
    f.holds_text = false;
    f.rows = 0;
}

void ParallelRowWriter::work(Formatter& f) {
    std::unique_lock<std::mutex> lock(f.mutex);
    for (;;) {
        waitUntil(lock, f.changed, f.watch, [&f] { return f.busy || f.stop; });
        if (f.stop) {
            return;
        }
        lock.unlock();
        format(f, written_.get());
        lock.lock();
        f.busy = false;
        f.changed.notify_all();
    }
}

void ParallelRowWriter::format(Formatter& f, const Written* written) noexcept {
    const size_t stride = f.unwritten.size() + 1;  // a row's values, the time first
    for (size_t r = 0; r < f.rows; ++r) {
        const uint64_t row = f.first_row + r;
        // The elements written by this row, in whichever chunk they were seen.
        while (f.written_next < f.written_end && written[f.written_next].row <= row) {
            f.unwritten[written[f.written_next].column] = 0;
            ++f.written_next;
        }
        const auto moved = static_cast<ptrdiff_t>(r * stride);
        f.writer->row(f.values[r * stride], moved);
    }
}

}  // namespace sfhost::cli
