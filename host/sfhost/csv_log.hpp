// The rows of `sfhost sim --log`: one line per step, the time and then every logged element,
// each value in the shortest text that reads back as the same double (std::to_chars' form),
// "NaN", "Inf" and "-Inf" for the values that have none, and an empty cell while no block has
// written the element.
//
// What makes it cheap: each column keeps its last value's bits and copies its text from the
// previous row while the value holds; whole numbers below 2^53 are written from their integer
// (below 10^8 in one store); other values take their shortest digits from a conversion
// without branches on the value (shortest_decimal.hpp) and are laid out here, two
// neighbouring cells side by side; rows collect in a large buffer that goes to the stream in
// one write. A column's "never written" flag is read only until the column is first seen
// written: from then on it stays written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sfhost::cli {

// The longest text of one value: "-2.2250738585072014e-308".
constexpr size_t kLongestValue = 24;

// Writes `v` at `at` as the log shows it; needs kLongestValue bytes there. Returns the end.
char* putValue(char* at, double v) noexcept;
// The same text by std::to_chars alone: the reference that putValue's fast paths must match.
char* putValuePlain(char* at, double v) noexcept;

// On x86-64 the value writers come in two builds, for the baseline instruction set and for
// processors with AVX2, BMI1, BMI2 and LZCNT; the second is used where the processor has them,
// decided at start-up. `false` makes the writers use the baseline build from then on, `true`
// the other one again where the processor can run it: for the tests, which check both. Not
// to be called while a row is written. Returns whether the second build is in use.
bool useWideValueWriters(bool wide) noexcept;

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);

// One logged element: where its value is read after each step's outputs, and its flag,
// nonzero while no block has written it (null for an element that is always written).
struct LogColumn {
    const double* value;
    const unsigned char* unwritten = nullptr;
};

// Writes the rows of one run to `out`, which it does not own. Errors of the stream show in
// its ferror(), as for any stdio stream; the caller checks them when it closes the stream.
class CsvRowWriter {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    // Throws std::runtime_error for a row that could take more than 4 GiB.
    CsvRowWriter(std::FILE* out, const std::vector<LogColumn>& columns, size_t buffer_bytes = kBufferBytes);
    CsvRowWriter(const CsvRowWriter&) = delete;
    CsvRowWriter& operator=(const CsvRowWriter&) = delete;
    // Does not flush: rows not yet flushed belong to a log that is not kept.
    ~CsvRowWriter() = default;

    // The buffer with which `rows` rows of `columns` elements fit between two flushes: a
    // writer made with it hands rows to the stream only when told to (flush), or never,
    // when its owner takes them (buffered, markFlushed) every `rows` rows at the latest.
    static size_t bufferForRows(size_t columns, size_t rows) noexcept;

    // Appends the row of `time`: "time,v1,v2,...\n".
    void row(double time);
    // The same with every element's value read `moved` doubles past where its column was
    // given: for columns given in the first of several rows of values that lie one after
    // another in one array, `moved` being a multiple of their distance and within it.
    void row(double time, ptrdiff_t moved);
    // Hands the buffered rows to the stream.
    void flush();
    // The rows not yet handed to the stream, and their taking by someone else: flush() is
    // the two with the stream's write between them.
    std::string_view buffered() const noexcept { return {buffer_.data() + pending_, used_ - pending_}; }
    void markFlushed() noexcept;

private:
    // A column's state: the element, and where the previous row holds the text (with its
    // comma) of the value with the bits `bits`: from `offset` to the next column's offset.
    // Every row reads and writes the state of every column: 24 bytes, its flag kept apart.
    struct Cell {
        const double* value;
        uint64_t bits;
        uint32_t offset;  // from the previous row's start
    };

    // row(time, moved), and row(time) with kMoved false (moved 0), built apart so that the
    // one on the elements themselves carries no count it does not use.
    template <bool kMoved>
    void putRow(double time, ptrdiff_t moved);
    // Writes the cells of a row from `at`, which is in the row that starts at `row`; returns
    // the end. With `kFlagged` false, it reads no flag: no column has one left (flagged_ 0).
    template <bool kFlagged, bool kMoved>
    [[gnu::noinline]] char* putCells(char* at, const char* row, ptrdiff_t moved) noexcept;
    // One cell of putCells: the column `next`, which moves on.
    template <bool kFlagged, bool kMoved>
    char* putCell(char* at, Cell*& next, const char* row, const char* previous, ptrdiff_t moved) noexcept;

    // The cell at `cell` of a value `v` that leaves the whole-number path, and the next
    // column's with it when that one's value changed too (no column has a flag): two values
    // converted side by side take less time than each alone. Goes on by pairs while the
    // values after them change and leave that path too. Returns the end and the column that
    // comes next.
    struct Resume {
        char* at;
        Cell* next;
    };
    template <bool kMoved>
    [[gnu::noinline]] Resume putOtherCells(char* cell, double v, Cell* next, ptrdiff_t moved) noexcept;

    std::FILE* out_;
    std::vector<Cell> cells_;  // and last one whose offset is the previous row's end
    // The columns' flags, each until its column is seen written (then null).
    std::vector<const unsigned char*> unwritten_;
    size_t flagged_ = 0;  // the columns whose flag is still read
    // The rows not yet handed to the stream, after the previous row (kept at the start when
    // the rest is flushed: a held value's text is copied from there).
    std::vector<char> buffer_;
    size_t previous_ = 0;  // where the previous row starts
    size_t pending_ = 0;   // where the rows not yet flushed start
    size_t used_ = 0;
    size_t longest_row_;  // with the room the value writers need past a row's end
};

}  // namespace sfhost::cli
