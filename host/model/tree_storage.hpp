// How the model tree is held: the layout behind the MdlFile, MdlRecord and MdlField handles.
//
// The tree is one array of 8-byte entries in file order (pre-order): a record's entry is followed
// by its fields and the entries of its child records, and holds the index one past its last
// descendant, so that walking a record's fields or children skips each child's subtree at once.
// A field's entry holds its value: up to three bytes inline, else the offset of the value in one
// arena of length-prefixed texts. Keys and record names are interned: an entry holds the index
// of its name in a symbol table. Lines are a delta per entry (one byte, absolute lines every 64
// entries and for large jumps). A tiny record `A{B 1}` so costs 16 bytes and about 2 of lines.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdl_reader.hpp"
#include "name_slots.hpp"

namespace sfhost::model::detail {

// A value as a field's entry holds it: inline bytes (the last byte 0x80 | length) or the arena
// offset of the value, little-endian, its top bit clear.
using ValueRef = std::array<char, 4>;

struct Entry {
    uint32_t head = 0;  // symbol << 2 | tag
    ValueRef payload{};  // a record: the index one past its subtree, little-endian; a field: its value

    static constexpr uint32_t kRecord = 0;  // tags 1 to 3 are fields: 1 + their MdlValue::Kind
    uint32_t tag() const noexcept { return head & 3u; }
    uint32_t symbol() const noexcept { return head >> 2; }
    bool isRecord() const noexcept { return tag() == kRecord; }
};

uint32_t decode32(const ValueRef& bytes) noexcept;
ValueRef encode32(uint32_t value) noexcept;

// An array that grows a chunk at a time: nothing is copied as it grows, and it holds at most
// one chunk more than it needs while it grows and nothing more once shrunk, so that a tree costs
// its entries and little more, while it is read and after.
template <class T>
class Chunked {
public:
    T& operator[](size_t i) noexcept { return chunks_[i >> kShift][i & kMask]; }
    const T& operator[](size_t i) const noexcept { return chunks_[i >> kShift][i & kMask]; }
    // Element i and those after it in its chunk, side by side: a chunk holds 2^13 elements,
    // each run of them that starts at a multiple of a smaller power of two lies in one.
    const T* run(size_t i) const noexcept { return &chunks_[i >> kShift][i & kMask]; }
    static constexpr size_t kChunk = size_t{1} << 13;
    size_t size() const noexcept { return size_; }
    void push_back(const T& value) {
        if ((size_ & kMask) == 0) {
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
        }
        chunks_.back()[size_ & kMask] = value;
        ++size_;
    }
    // Cuts the last chunk to what it holds: the array's last change, nothing is added after it.
    void shrink() {
        if (const size_t used = size_ & kMask; used != 0) {
            auto last = std::make_unique_for_overwrite<T[]>(used);
            std::copy(chunks_.back().get(), chunks_.back().get() + used, last.get());
            chunks_.back() = std::move(last);
        }
        chunks_.shrink_to_fit();
    }

private:
    static constexpr size_t kShift = 13;
    static constexpr size_t kMask = kChunk - 1;
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// A hash of a short text (a key, a record's name), eight bytes a step.
inline uint64_t hashText(std::string_view text) noexcept {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t h = text.size() * kMultiplier;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) {
        tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    h = (h ^ tail) * kMultiplier;
    return h ^ (h >> 32);
}

// Names interned once: an index each, their texts side by side, found by name through slots.
class SymbolTable {
public:
    SymbolTable();
    uint32_t intern(std::string_view name);
    // The index of `name`, or kMissing.
    uint32_t find(std::string_view name) const noexcept;
    std::string_view text(uint32_t symbol) const noexcept {
        return std::string_view(chars_).substr(begins_[symbol], begins_[symbol + 1] - begins_[symbol]);
    }
    void shrink();
    static constexpr uint32_t kMissing = NameSlots::kMissing;

private:
    std::string chars_;
    std::vector<uint32_t> begins_;  // symbol k is chars_[begins_[k], begins_[k + 1])
    NameSlots slots_;
};

// The line of each entry, in a byte a entry.
class LineTable {
public:
    void push(int line);
    int at(size_t entry) const noexcept;
    void shrink();

private:
    static constexpr size_t kEvery = 64;    // an absolute line every this many entries
    static constexpr int8_t kEscape = -128;  // the line is in jumps_
    Chunked<int8_t> deltas_;                 // against the entry before
    std::vector<int> anchors_;               // the line of entry k * kEvery
    std::vector<std::pair<uint32_t, int>> jumps_;  // (entry, line) where the delta does not fit
    int last_ = 0;
};

struct TreeStorage {
    TreeStorage();
    uint64_t serial;         // a number no other tree of the process has (MdlKey keeps it)
    Chunked<Entry> entries;  // entries[0] is the root record
    LineTable lines;
    SymbolTable symbols;
    std::string values;  // the arena: a LEB128 length, then the bytes

    std::string_view text(const ValueRef& value) const noexcept;
    uint32_t end(size_t record) const noexcept { return decode32(entries[record].payload); }
    // The first field (or child record) of `record` named `name`, or kNone.
    uint32_t first(uint32_t record, std::string_view name, bool of_record) const noexcept;
    // The same by the name's symbol.
    uint32_t first(uint32_t record, uint32_t symbol, bool of_record) const noexcept;
    static constexpr uint32_t kNone = UINT32_MAX;
};

}  // namespace sfhost::model::detail
