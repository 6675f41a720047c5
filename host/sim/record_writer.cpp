/*
 * Reads the variadic entries of a parameter-settings call into a Record and renders records and
 * run-time parameters as .rtw text. writeParamSettings walks the arguments twice: roomOf measures
 * them on a copy, then readEntry checks each entry and hands it to the Record's add methods. A
 * Record keeps entries, numbers and characters in one block that grow may replace, so views and
 * references into it last only until the next growth. For output, operator[] rebuilds an entry
 * from its offsets, and the render functions push pieces into a TextOut.
 */
#include "record_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <new>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sfhost {

namespace {

const char* const kEntryTypeNames[] = {
    "SSWRITE_VALUE_STR",        "SSWRITE_VALUE_QSTR",         "SSWRITE_VALUE_VECT_STR",
    "SSWRITE_VALUE_NUM",        "SSWRITE_VALUE_VECT",         "SSWRITE_VALUE_2DMAT",
    "SSWRITE_VALUE_DTYPE_NUM",  "SSWRITE_VALUE_DTYPE_VECT",   "SSWRITE_VALUE_DTYPE_2DMAT",
    "SSWRITE_VALUE_DTYPE_ML_VECT", "SSWRITE_VALUE_DTYPE_ML_2DMAT"};

// Reads one scalar of built-in type `id` from `address`.
TypedValue readTyped(const void* address, DTypeId id) {
    // The null pointers passed in only select T and are never read. memcpy copies the bytes, so
    // the address needs no particular alignment.
    auto load = [address]<class T>(T*) {
        T value;
        std::memcpy(&value, address, sizeof value);
        return value;
    };
    switch (id) {
        case SS_DOUBLE: return load(static_cast<double*>(nullptr));
        case SS_SINGLE: return static_cast<double>(load(static_cast<float*>(nullptr)));
        case SS_INT8: return int64_t{load(static_cast<int8_t*>(nullptr))};
        case SS_UINT8: return uint64_t{load(static_cast<uint8_t*>(nullptr))};
        case SS_INT16: return int64_t{load(static_cast<int16_t*>(nullptr))};
        case SS_UINT16: return uint64_t{load(static_cast<uint16_t*>(nullptr))};
        case SS_INT32: return int64_t{load(static_cast<int32_t*>(nullptr))};
        case SS_UINT32: return uint64_t{load(static_cast<uint32_t*>(nullptr))};
        case SS_BOOLEAN: return uint64_t{load(static_cast<uint8_t*>(nullptr)) != 0 ? 1u : 0u};
        default: return int64_t{0};
    }
}

// Bytes per element, indexed by type id. The index is not checked here, so the id must have passed
// isBuiltInType, as in readEntry.
size_t typeSize(DTypeId id) {
    constexpr std::array<size_t, 9> sizes = {8, 4, 1, 1, 2, 2, 4, 4, 1};
    return sizes[static_cast<size_t>(id)];
}

// Parses one entry into `record`; returns an empty string on success, else what is wrong with it.
std::string readEntry(int_T type, const char_T* name, va_list& args, Record& record) {
    if (name == nullptr || name[0] == '\0') {
        return "an entry has an empty or NULL name";
    }
    const auto who = [name] { return "entry '" + std::string(name) + "'"; };  // built only for an error
    switch (type) {
        case SSWRITE_VALUE_DTYPE_NUM: {
            // The arguments have to be drawn in this order and with these types, since va_arg also
            // moves the caller's args on. roomOf mirrors the same sequence.
            const void* value = va_arg(args, const void*);
            const int_T info = va_arg(args, int_T);
            if (value == nullptr) {
                return who() + " has a NULL value address";
            }
            const bool complex = (info & DTINFO_COMPLEX_BIT) != 0;
            const int_T dtype_id = info & ~DTINFO_COMPLEX_BIT;
            if (!isBuiltInType(dtype_id)) {
                return who() + " has unknown data type " + std::to_string(dtype_id);
            }
            // The imaginary part lies directly behind the real one: for a complex SS_INT16 it is
            // read 2 bytes after value. addNumber ignores the zero passed for a real entry.
            const TypedValue imag = complex ? readTyped(static_cast<const char*>(value) + typeSize(dtype_id), dtype_id)
                                            : TypedValue{int64_t{0}};
            record.addNumber(name, dtype_id, complex, readTyped(value, dtype_id), imag);
            return {};
        }
        case SSWRITE_VALUE_VECT: {
            const real_T* values = va_arg(args, const real_T*);
            const int_T count = va_arg(args, int_T);
            if (values == nullptr) {
                return who() + " has a NULL value address";
            }
            // Has to precede the cast, which would turn -1 into a huge length. A count of 0 passes
            // and records an empty vector.
            if (count < 0) {
                return who() + " has a negative element count " + std::to_string(count);
            }
            record.addVector(name, {values, static_cast<size_t>(count)});
            return {};
        }
        case SSWRITE_VALUE_STR:
        case SSWRITE_VALUE_QSTR: {
            const char_T* text = va_arg(args, const char_T*);
            if (text == nullptr) {
                return who() + " has a NULL value address";
            }
            record.addText(name, type, text);
            return {};
        }
        // The arguments of such an entry cannot be stepped over, as their number and types are not
        // known here, so reading has to end.
        default:
            return who() + " has an entry type this host does not write (" + entryTypeName(type) + ")";
    }
}

// What the entries' names and texts and the vectors' elements take, read ahead from a copy of
// the writer's arguments so that the record's stores are allocated once. It stops where
// readEntry would refuse an entry, reading no argument the reading itself does not.
struct Room {
    size_t chars = 0;
    size_t numbers = 0;
};
// The break conditions have to match readEntry's refusals, because past a refused entry the next
// va_arg could fetch something that was never passed. An entry "Gain" with the text "abc" and an
// entry "K" with a 3-element vector give chars = 4 + 3 + 1 = 8 and numbers = 3.
Room roomOf(int_T count, int_T firstType, const char_T* firstName, va_list rest) {
    Room room;
    va_list args;
    va_copy(args, rest);
    for (int_T i = 0; i < count; ++i) {
        const int_T type = i == 0 ? firstType : va_arg(args, int_T);
        const char_T* name = i == 0 ? firstName : va_arg(args, const char_T*);
        if (name == nullptr || name[0] == '\0') {
            break;
        }
        room.chars += std::strlen(name);
        if (type == SSWRITE_VALUE_DTYPE_NUM) {
            const void* value = va_arg(args, const void*);
            const int_T info = va_arg(args, int_T);
            if (value == nullptr || !isBuiltInType(info & ~DTINFO_COMPLEX_BIT)) {
                break;
            }
        } else if (type == SSWRITE_VALUE_VECT) {
            const real_T* values = va_arg(args, const real_T*);
            const int_T n = va_arg(args, int_T);
            if (values == nullptr || n < 0) {
                break;
            }
            room.numbers += static_cast<size_t>(n);
        } else if (type == SSWRITE_VALUE_STR || type == SSWRITE_VALUE_QSTR) {
            const char_T* text = va_arg(args, const char_T*);
            if (text == nullptr) {
                break;
            }
            room.chars += std::strlen(text);
        } else {
            break;
        }
    }
    va_end(args);
    return room;
}

// A stored value's bits and the variant's index, and back.
uint64_t bitsOf(const TypedValue& value) noexcept {
    uint64_t bits = 0;
    std::visit([&bits](auto v) { std::memcpy(&bits, &v, sizeof bits); }, value);
    return bits;
}

// kind is the variant index that addNumber stored. The cases depend on the order of TypedValue's
// alternatives; reordering those would make stored bits read back as the wrong type.
TypedValue valueOf(uint64_t bits, uint8_t kind) noexcept {
    switch (kind) {
        case 1: return bits;
        case 2: return std::bit_cast<double>(bits);
        default: return std::bit_cast<int64_t>(bits);
    }
}

}  // namespace

// The name, text and values returned are views into the record's block, not copies, and dangle
// once grow replaces it. The index is not checked against the number of entries.
RecordEntry Record::operator[](size_t i) const noexcept {
    const Stored& e = storedAt()[i];
    RecordEntry out;
    out.name = std::string_view(charsAt() + e.name_at, e.name_size);
    out.type = e.type;
    out.dtype_id = e.dtype_id;
    out.complex = e.complex;
    if (e.type == SSWRITE_VALUE_VECT) {
        out.values = std::span<const double>(numbersAt() + e.dataAt(), e.dataSize());
    } else if (e.type == SSWRITE_VALUE_STR || e.type == SSWRITE_VALUE_QSTR) {
        out.text = std::string_view(charsAt() + e.dataAt(), e.dataSize());
    } else {
        out.value = valueOf(e.value, e.value_kind);
        out.imag = e.complex ? valueOf(e.imag, e.value_kind) : TypedValue{int64_t{0}};
    }
    return out;
}

// Makes room for this many entries, characters and numbers beyond those in use. The new block is
// allocated and filled before any member changes, so a bad_alloc leaves the record as it was.
void Record::grow(size_t entries, size_t chars, size_t numbers) {
    constexpr size_t kMost = std::numeric_limits<uint32_t>::max();
    const auto room = [&](const Count& c, size_t more) -> uint32_t {
        if (c.size + more <= c.room) {
            return c.room;
        }
        // Written as a subtraction so that the test itself cannot wrap. Sizes and offsets are
        // 32-bit, so a store that would pass 4294967295 is reported as bad_alloc.
        if (more > kMost - c.size) {
            throw std::bad_alloc();
        }
        // Doubling when the writer did not reserve, so that adding stays linear.
        return static_cast<uint32_t>(std::min(kMost, std::max<size_t>(c.size + more, 2 * size_t{c.room})));
    };
    // With a full room of 4 and one more entry wanted, the new room is max(5, 8) = 8; from an
    // empty room it is max(1, 0) = 1.
    const uint32_t entry_room = room(entries_, entries);
    const uint32_t number_room = room(numbers_, numbers);
    const uint32_t char_room = room(chars_, chars);
    if (data_ != nullptr && entry_room == entries_.room && number_room == numbers_.room && char_room == chars_.room) {
        return;
    }
    const size_t bytes = size_t{entry_room} * sizeof(Stored) + size_t{number_room} * sizeof(double) + char_room;
    std::unique_ptr<std::byte[]> data(new std::byte[bytes]);
    Stored* const stored = reinterpret_cast<Stored*>(data.get());
    // The characters come last because they can start at any address, while the numbers need one
    // aligned for double. Stored offsets count from the start of their own store, so they stay
    // right when the stores move to a new block.
    double* const numbers_at = reinterpret_cast<double*>(stored + entry_room);
    char* const chars_at = reinterpret_cast<char*>(numbers_at + number_room);
    if (data_ != nullptr) {
        std::copy_n(storedAt(), entries_.size, stored);
        std::copy_n(numbersAt(), numbers_.size, numbers_at);
        std::copy_n(charsAt(), chars_.size, chars_at);
    }
    data_ = std::move(data);
    entries_.room = entry_room;
    numbers_.room = number_room;
    chars_.room = char_room;
}

// Appends the text without a terminator and returns its offset, so a reader needs the size kept
// beside it. With 4 characters stored, "abc" lands at offset 4 and the count becomes 7.
uint32_t Record::keepChars(std::string_view text) {
    grow(0, text.size(), 0);
    const uint32_t at = chars_.size;
    std::copy(text.begin(), text.end(), charsAt() + at);
    chars_.size += static_cast<uint32_t>(text.size());
    return at;
}

Record::Stored& Record::add(std::string_view name, int_T type) {
    grow(1, name.size(), 0);
    Stored e;
    e.name_at = keepChars(name);
    e.name_size = static_cast<uint32_t>(name.size());
    e.type = static_cast<int8_t>(type);
    // The slot is looked up only after the last growth in here. A caller must not cause another
    // growth while it still uses the returned reference.
    Stored& out = storedAt()[entries_.size++];
    out = e;
    return out;
}

void Record::addNumber(std::string_view name, int_T dtype_id, bool complex, const Value& value, const Value& imag) {
    Stored& e = add(name, SSWRITE_VALUE_DTYPE_NUM);
    e.dtype_id = static_cast<int8_t>(dtype_id);
    e.complex = complex;
    e.value = bitsOf(value);
    e.imag = complex ? bitsOf(imag) : 0;  // a complex value's parts have the same type
    e.value_kind = static_cast<uint8_t>(value.index());
}

void Record::addVector(std::string_view name, std::span<const double> values) {
    // Makes room for the elements too, since add reserves none for them; without it the copy below
    // could run past the number store.
    grow(1, name.size(), values.size());
    Stored& e = add(name, SSWRITE_VALUE_VECT);
    e.setData(numbers_.size, values.size());
    std::copy(values.begin(), values.end(), numbersAt() + numbers_.size);
    numbers_.size += static_cast<uint32_t>(values.size());
}

void Record::addText(std::string_view name, int_T type, std::string_view text) {
    // Room for name and text is made together, because e points into the block and the keepChars
    // below must not replace that block.
    grow(1, name.size() + text.size(), 0);
    Stored& e = add(name, type);
    const uint32_t at = keepChars(text);
    e.setData(at, text.size());
}

std::string entryTypeName(int_T type) {
    if (type >= 0 && static_cast<size_t>(type) < std::size(kEntryTypeNames)) {
        return kEntryTypeNames[type];
    }
    return "type " + std::to_string(type);
}

// Entries go into a local record that is moved into S->record only after every one was accepted,
// so a malformed entry leaves S->record unset. A count of 0 ignores firstType and firstName and
// stores an empty record, which still makes a second call fail.
int_T writeParamSettings(SimStruct* S, int_T count, int_T firstType, const char_T* firstName,
                         va_list rest) {
    auto refuse = [S](const std::string& why) {
        S->fail("record writer: " + why);
        return int_T{0};
    };
    if (S->faults.fail_writer) {
        return refuse("failure injected (--fail-writer)");
    }
    if (S->record) {
        return refuse("the block already wrote its SFcnParamSettings record");
    }
    if (count < 0) {
        return refuse("negative number of entries " + std::to_string(count));
    }
    // Both passes have to start at the same argument: this copy serves readEntry, while roomOf
    // makes its own from rest.
    va_list args;
    va_copy(args, rest);
    Record record;
    std::string problem;
    try {
        const Room room = roomOf(count, firstType, firstName, rest);
        record.reserve(static_cast<size_t>(count), room.chars, room.numbers);
        for (int_T i = 0; i < count && problem.empty(); ++i) {
            const int_T type = i == 0 ? firstType : va_arg(args, int_T);
            const char_T* name = i == 0 ? firstName : va_arg(args, const char_T*);
            problem = readEntry(type, name, args, record);
        }
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    va_end(args);
    if (!problem.empty()) {
        return refuse(problem);
    }
    try {
        S->record = std::make_unique<Record>(std::move(record));
    } catch (const std::bad_alloc&) {
        return refuse("out of memory");
    }
    return 1;
}

namespace {

// The shortest text that reads back as `value`, into `buffer`; its length.
size_t doubleText(double value, char (&buffer)[64]) {
    // Non-finite values are spelled out because to_chars would write them in lower case. The
    // buffer gets no terminator, so callers depend on the returned length.
    if (std::isnan(value)) {
        std::memcpy(buffer, "NaN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(buffer, value > 0 ? "Inf" : "-Inf", value > 0 ? 3 : 4);
        return value > 0 ? 3 : 4;
    }
    // The shortest form of a double takes at most 24 characters, so 64 bytes are enough and
    // result.ec is not consulted.
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return static_cast<size_t>(result.ptr - buffer);
}

}  // namespace

std::string formatDouble(double value) {
    char buffer[64];
    return std::string(buffer, doubleText(value, buffer));
}

std::string formatTyped(const TypedValue& value) {
    std::string out;
    TextOut(&out).typed(value);
    return out;
}

// With a sink, the held text goes out first to keep the order; the new text is then held, or
// passed straight on if it exceeds the whole room. With a room of 8 and 6 bytes held, a 5-byte
// text sends out the 6 and leaves used_ at 5.
void TextOut::spill(std::string_view text) {
    if (sink_ == nullptr) {
        throw std::length_error("the text is longer than the room counted for it");
    }
    flush();
    if (text.size() > room_) {
        (*sink_)(text);
        return;
    }
    std::memcpy(fill_, text.data(), text.size());
    used_ = text.size();
}

// With a sink, this has to be called after the last piece, or the text still in the room is not
// delivered. Without a sink it does nothing and the text stays in place.
void TextOut::flush() {
    if (sink_ == nullptr || used_ == 0) {
        return;
    }
    (*sink_)(std::string_view(fill_, used_));
    used_ = 0;
}

TextOut& TextOut::number(double value) {
    char buffer[64];
    return *this << std::string_view(buffer, doubleText(value, buffer));
}

TextOut& TextOut::integer(long long value) {
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    return *this << std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

TextOut& TextOut::typed(const TypedValue& value) {
    // Unsigned values do not go through integer, because those above 9223372036854775807 do not
    // fit its long long parameter.
    if (const auto* u = std::get_if<uint64_t>(&value)) {
        char buffer[24];
        const auto result = std::to_chars(std::begin(buffer), std::end(buffer), *u);
        return *this << std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
    }
    if (const auto* d = std::get_if<double>(&value)) {
        return number(*d);
    }
    return integer(std::get<int64_t>(value));
}

void renderRecord(TextOut& out, const Record& record, std::string_view indent) {
    out << indent << "SFcnParamSettings {\n";
    for (const RecordEntry& entry : record) {
        out << indent << "  " << entry.name << ' ';
        switch (entry.type) {
            case SSWRITE_VALUE_VECT: {
                out << '[';
                for (size_t i = 0; i < entry.values.size(); ++i) {
                    if (i > 0) {
                        out << ", ";
                    }
                    out.number(entry.values[i]);
                }
                out << ']';
                break;
            }
            case SSWRITE_VALUE_QSTR: out << '"' << entry.text << '"'; break;
            case SSWRITE_VALUE_STR: out << entry.text; break;
            default:
                // Parts 1 and 2 come out as [1+2i].
                if (entry.complex) {
                    out << '[';
                    out.typed(entry.value) << '+';
                    out.typed(entry.imag) << "i]";
                } else {
                    out.typed(entry.value);
                }
        }
        out << '\n';
    }
    out << indent << "}\n";
}

std::string renderRecord(const Record& record, const std::string& indent) {
    std::string out;
    TextOut text(&out);
    renderRecord(text, record, indent);
    return out;
}

void renderRuntimeParams(TextOut& out, const std::vector<RunTimeParam>& params, std::string_view indent) {
    for (const RunTimeParam& p : params) {
        // Unregistered elements leave no trace in the text, so the position of a Parameter record
        // need not equal the element's index in params.
        if (!p.registered) {
            continue;
        }
        out << indent << "Parameter {\n";
        out << indent << "  Name \"" << p.name << "\"\n";
        out << indent << "  DataType " << dtypeName(p.dtype) << '\n';
        out << indent << "  DialogIndex ";
        out.integer(p.dialog_index) << '\n';
        out << indent << "  Value ";
        out.typed(p.value) << '\n';
        out << indent << "}\n";
    }
}

std::string renderRuntimeParams(const std::vector<RunTimeParam>& params, const std::string& indent) {
    std::string out;
    TextOut text(&out);
    renderRuntimeParams(text, params, indent);
    return out;
}

}  // namespace sfhost
