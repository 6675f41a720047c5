// The model tree's storage (tree_storage.hpp), its handles (mdl_reader.hpp) and the builder every
// reader fills it with (tree_builder.hpp).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "tree_builder.hpp"
#include "tree_storage.hpp"

namespace sfhost::model {

namespace detail {

// Reads the four bytes lowest first. Each goes through unsigned char because plain char may be
// signed: a byte of 0xFF would otherwise widen to 0xFFFFFFFF and fill the bits of the others.
uint32_t decode32(const ValueRef& b) noexcept {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[3])) << 24;
}

// The highest byte lands in [3], where TreeStorage::text looks for kInline, so an offset up to
// kMaxOffset is never taken for an inline text.
ValueRef encode32(uint32_t v) noexcept {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 24) & 0xFF)};
}

namespace {

// Set in a value's fourth byte when the text sits in the value itself; the low two bits of that
// byte then hold its length, 0 to 3.
constexpr unsigned char kInline = 0x80;
constexpr size_t kMaxInline = 3;
// The largest offset whose fourth byte, once encoded, leaves kInline clear.
constexpr uint32_t kMaxOffset = 0x7FFFFFFF;

}  // namespace

// A short text is a view into `value` itself, so `value` has to outlive the result: "on" is stored
// as 'o', 'n', 0, 0x82. A longer one is a view into `values`, where the decoded offset leads to
// its length and then its characters.
std::string_view TreeStorage::text(const ValueRef& value) const noexcept {
    const auto last = static_cast<unsigned char>(value[3]);
    if (last & kInline) {
        return std::string_view(value.data(), last & 3u);
    }
    size_t at = decode32(value);
    size_t length = 0;
    // The length comes in groups of seven bits, lowest first, with the top bit set on each but the
    // last: 0xAC 0x02 is 44 + (2 << 7) = 300. Afterwards `at` stands on the first character.
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(values[at++]);
        length |= static_cast<size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            break;
        }
    }
    return std::string_view(values).substr(at, length);
}

// The leading 0 is where the first name begins, so `begins_` has one element more than there are
// names. The slots have room for 32 names before they first grow.
SymbolTable::SymbolTable() : begins_{0}, slots_(32) {}

uint32_t SymbolTable::find(std::string_view name) const noexcept {
    return slots_.find(name, hashText(name), [this](uint32_t s) { return text(s); });
}

// Gives equal names the same symbol, which lets entries be compared by number instead of by text.
uint32_t SymbolTable::intern(std::string_view name) {
    const uint64_t hash = hashText(name);
    const auto nameOf = [this](uint32_t s) { return text(s); };
    if (const uint32_t s = slots_.find(name, hash, nameOf); s != kMissing) {
        return s;
    }
    // Taken before `begins_` grows, this is the number of names so far, the index NameSlots::add
    // requires of a new item.
    const auto symbol = static_cast<uint32_t>(begins_.size() - 1);
    chars_.append(name);
    begins_.push_back(static_cast<uint32_t>(chars_.size()));
    // The name must be stored completely by now: its text is read back from the table, and growing
    // slots read the earlier names again.
    slots_.add(text(symbol), hash, symbol, nameOf, hashText);
    return symbol;
}

void SymbolTable::shrink() {
    chars_.shrink_to_fit();
    begins_.shrink_to_fit();
}

// Keeps one byte per entry: the difference from the line before. Each kEvery-th entry is an anchor
// with its full line, which bounds how many differences at() has to add up.
void LineTable::push(int line) {
    const size_t entry = deltas_.size();
    if (entry % kEvery == 0) {
        anchors_.push_back(line);
        // A placeholder that keeps the index into `deltas_` equal to the entry's number.
        deltas_.push_back(0);
    } else {
        // Widened first, since the difference of two ints may not fit an int.
        const long long delta = static_cast<long long>(line) - last_;
        if (delta > 127 || delta < -127) {
            deltas_.push_back(kEscape);
            jumps_.emplace_back(static_cast<uint32_t>(entry), line);
        } else {
            deltas_.push_back(static_cast<int8_t>(delta));
        }
    }
    // Updated after anchors and jumps too, so that the next difference counts from them.
    last_ = line;
}

int LineTable::at(size_t entry) const noexcept {
    static_assert(Chunked<int8_t>::kChunk % kEvery == 0, "an anchor's deltas lie in one chunk");
    const size_t anchor = entry / kEvery;
    const int8_t* deltas = deltas_.run(anchor * kEvery);  // deltas[0] is the anchor's own
    const size_t last = entry - anchor * kEvery;
    // From the anchor, or from the last jump after it, the deltas add up.
    size_t from = 1;
    int line = anchors_[anchor];
    if (!jumps_.empty()) {
        // Finds the first jump past `entry`; INT32_MAX as the line makes a jump of `entry` itself
        // sort before that point, so std::prev gives the last jump at or before it.
        const auto after = std::upper_bound(jumps_.begin(), jumps_.end(),
                                            std::pair<uint32_t, int>(static_cast<uint32_t>(entry), INT32_MAX));
        // A jump at or before the anchor does not matter, because the anchor's full line already
        // takes it in.
        if (after != jumps_.begin() && std::prev(after)->first > anchor * kEvery) {
            line = std::prev(after)->second;
            // Starts one past the jump, whose own byte is the escape mark and must not be added.
            from = std::prev(after)->first - anchor * kEvery + 1;
        }
    }
    int sum = 0;
    for (size_t k = from; k <= last; ++k) {
        sum += deltas[k];
    }
    return line + sum;
}

void LineTable::shrink() {
    deltas_.shrink();
    anchors_.shrink_to_fit();
    jumps_.shrink_to_fit();
}

}  // namespace detail

using detail::Entry;
using detail::TreeStorage;

// ---- handles ---------------------------------------------------------------------------------

std::string_view MdlField::key() const noexcept { return tree_->symbols.text(tree_->entries[entry_].symbol()); }
// Undoes the + 1 that addField puts on the kind in the tag.
MdlValue::Kind MdlField::kind() const noexcept { return static_cast<MdlValue::Kind>(tree_->entries[entry_].tag() - 1); }
std::string_view MdlField::text() const noexcept { return tree_->text(tree_->entries[entry_].payload); }
int MdlField::line() const noexcept { return tree_->lines.at(entry_); }

// Moves on from `at_`, unless it already fits, to an entry of the wanted sort. A record that is
// passed over is left by its end, so that entries nested in it never show up among the direct
// ones.
template <class Item>
void MdlRange<Item>::iterator::settle() noexcept {
    constexpr bool kRecords = std::is_same_v<Item, MdlRecord>;
    while (at_ < end_ && tree_->entries[at_].isRecord() != kRecords) {
        at_ = tree_->entries[at_].isRecord() ? tree_->end(at_) : at_ + 1;
    }
}

// Leaves the current item, a record with all it holds, and then looks for the next one of the
// sort.
template <class Item>
typename MdlRange<Item>::iterator& MdlRange<Item>::iterator::operator++() noexcept {
    at_ = tree_->entries[at_].isRecord() ? tree_->end(at_) : at_ + 1;
    settle();
    return *this;
}

template <>
MdlField MdlRange<MdlField>::iterator::operator*() const noexcept {
    return MdlField(tree_, at_);
}

template <>
MdlRecord MdlRange<MdlRecord>::iterator::operator*() const noexcept {
    return MdlRecord(tree_, at_);
}

// The iterator's members are defined only in this source file, so both instantiations are made
// here for other files to link to. The specializations of operator* have to stand above them.
template class MdlRange<MdlField>;
template class MdlRange<MdlRecord>;

std::string_view MdlRecord::name() const noexcept { return tree_->symbols.text(tree_->entries[entry_].symbol()); }
int MdlRecord::line() const noexcept { return tree_->lines.at(entry_); }
MdlRange<MdlField> MdlRecord::fields() const noexcept { return {tree_, entry_ + 1, tree_->end(entry_)}; }
MdlRange<MdlRecord> MdlRecord::children() const noexcept { return {tree_, entry_ + 1, tree_->end(entry_)}; }

// Serials start at 1, so a key's cache holding 0 matches no tree. Relaxed order is enough, as only
// the uniqueness of the number counts.
TreeStorage::TreeStorage() {
    static std::atomic<uint64_t> trees{0};
    serial = trees.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A name without a symbol occurs nowhere in the tree, which saves walking the record.
uint32_t TreeStorage::first(uint32_t record, std::string_view name, bool of_record) const noexcept {
    const uint32_t symbol = symbols.find(name);
    return symbol == SymbolTable::kMissing ? kNone : first(record, symbol, of_record);
}

// Looks at direct members only, stepping over nested records by their ends. Of several with the
// same symbol the first in file order is returned.
uint32_t TreeStorage::first(uint32_t record, uint32_t symbol, bool of_record) const noexcept {
    const uint32_t last = end(record);
    for (uint32_t at = record + 1; at < last; at = entries[at].isRecord() ? end(at) : at + 1) {
        if (entries[at].isRecord() == of_record && entries[at].symbol() == symbol) {
            return at;
        }
    }
    return kNone;
}

MdlField MdlRecord::field(std::string_view key) const noexcept {
    const uint32_t at = tree_->first(entry_, key, false);
    return at == TreeStorage::kNone ? MdlField() : MdlField(tree_, at);
}

// Remembers the key's symbol in one word: the tree's serial above kShift bits of symbol + 1, or 0
// there for a name the tree lacks. For serial 3 and symbol 6 that is 3 << 25 | 7, and a later call
// searches for 7 - 1 = 6 without hashing. A key used on another tree finds a different serial and
// is looked up anew.
MdlField MdlRecord::field(const MdlKey& key) const noexcept {
    constexpr int kShift = 25;  // the bits of a symbol kept; a tree with more symbols is searched by name
    uint64_t cached = key.cache_.load(std::memory_order_relaxed);
    if (cached >> kShift != tree_->serial) {
        const uint32_t symbol = tree_->symbols.find(key.text());
        // A symbol + 1 of 25 bits or more would run into the serial, so it is not cached.
        if (symbol != detail::SymbolTable::kMissing && symbol + 1 >= (uint32_t{1} << kShift)) {
            return field(key.text());
        }
        cached = tree_->serial << kShift | (symbol == detail::SymbolTable::kMissing ? 0 : symbol + 1);
        // Serial and symbol share one atomic word, so a reader on another thread never sees one
        // without the other.
        key.cache_.store(cached, std::memory_order_relaxed);
    }
    const auto code = static_cast<uint32_t>(cached & ((uint64_t{1} << kShift) - 1));
    if (code == 0) {
        return MdlField();
    }
    const uint32_t at = tree_->first(entry_, code - 1, false);
    return at == TreeStorage::kNone ? MdlField() : MdlField(tree_, at);
}

MdlRecord MdlRecord::child(std::string_view name) const noexcept {
    const uint32_t at = tree_->first(entry_, name, true);
    return at == TreeStorage::kNone ? MdlRecord() : MdlRecord(tree_, at);
}

// ---- the file --------------------------------------------------------------------------------

MdlFile::MdlFile() = default;
MdlFile::~MdlFile() = default;
// Handles point to the tree rather than to the file object, so those taken earlier stay usable
// after a move.
MdlFile::MdlFile(MdlFile&&) noexcept = default;
MdlFile& MdlFile::operator=(MdlFile&&) noexcept = default;

MdlRecord MdlFile::root() const noexcept { return tree_ ? MdlRecord(tree_.get(), 0) : MdlRecord(); }

// Lists the records in file order, each before those inside it, beginning with the unnamed root.
std::vector<MdlRecord> MdlFile::records() const {
    std::vector<MdlRecord> out;
    if (tree_) {
        for (uint32_t at = 0; at < tree_->entries.size(); ++at) {
            if (tree_->entries[at].isRecord()) {
                out.push_back(MdlRecord(tree_.get(), at));
            }
        }
    }
    return out;
}

size_t MdlFile::recordCount() const noexcept {
    if (!tree_) {
        return 0;
    }
    size_t count = 0;
    for (uint32_t at = 0; at < tree_->entries.size(); ++at) {
        count += tree_->entries[at].isRecord() ? 1 : 0;
    }
    return count;
}

MdlRecord MdlFile::top() const noexcept {
    const MdlRecord model = child(root(), "Model");
    return model ? model : child(root(), "Library");
}

// First finds the object ID of the active set among the model's direct children, then walks the
// sets in file order for that ID. Without a match the first set met is returned, and an empty
// handle when there is none.
MdlRecord MdlFile::activeConfigSet(const MdlRecord& model) const {
    std::string_view active;
    for (const MdlRecord r : model.children()) {
        const MdlField prop = r.field("$PropName");
        const MdlField id = r.field("$ObjectID");
        // An entry with a $PropName only refers to a set by its ID; the set itself carries none.
        if (r.name() == "Simulink.ConfigSet" && prop && prop.text() == "ActiveConfigurationSet" && id) {
            active = id.text();
        }
    }
    MdlRecord first;
    std::vector<MdlRecord> stack;
    auto pushChildren = [&](const MdlRecord& r) {
        const size_t at = stack.size();
        for (const MdlRecord c : r.children()) {
            stack.push_back(c);
        }
        // The stack is popped from its back, so the children are turned round to come out in file
        // order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
    };
    pushChildren(model);
    while (!stack.empty()) {
        const MdlRecord r = stack.back();
        stack.pop_back();
        if (r.name() == "Simulink.ConfigSet" && !r.field("$PropName")) {
            const MdlField id = r.field("$ObjectID");
            if (!active.empty() && id && id.text() == active) {
                return r;
            }
            if (!first) {
                first = r;
            }
            continue;
        }
        if (r.name() == "Array") {  // configuration sets sit in arrays; nothing else is searched
            pushChildren(r);
        }
    }
    return first;
}

// ---- the builder -----------------------------------------------------------------------------

TreeBuilder::TreeBuilder(MdlFile& file, const MdlLimits& limits)
    : file_(file), limits_(limits), tree_(std::make_unique<TreeStorage>()) {
    // The unnamed root becomes entry 0, where MdlFile::root expects it. It bypasses countRecord
    // and so does not use up the record limit.
    push(tree_->symbols.intern("") << 2 | Entry::kRecord, {}, 0);
    open_.push_back({0, 0});
}

TreeBuilder::~TreeBuilder() = default;

// Both tables grow together, as an entry's index is also its index in `lines`.
void TreeBuilder::push(uint32_t head, const detail::ValueRef& payload, int line) {
    tree_->entries.push_back({head, payload});
    tree_->lines.push(line);
}

// Checked before counting, so exactly max_records records are accepted; countField counts first
// and compares with >, which gives the same bound.
void TreeBuilder::countRecord(int line, int depth) {
    if (depth > limits_.max_depth) {
        fail(line, "records nested deeper than " + std::to_string(limits_.max_depth) + " levels");
    }
    if (records_ >= limits_.max_records) {
        fail(line, "more than " + std::to_string(limits_.max_records) + " records (the limit of the model reader)");
    }
    ++records_;
}

void TreeBuilder::countField(int line) {
    if (++fields_ > limits_.max_fields) {
        fail(line, "more than " + std::to_string(limits_.max_fields) + " fields (the limit of the model reader)");
    }
}

uint32_t TreeBuilder::symbol(std::string_view name) {
    if (name.size() > detail::kMaxOffset) {
        fail(0, "a name longer than the model reader holds");
    }
    return tree_->symbols.intern(name);
}

// Encodes a text the way TreeStorage::text reads it back: up to three bytes inline, else as an
// offset into `values`. The characters are copied, so `text` need not outlive the call.
detail::ValueRef TreeBuilder::value(std::string_view text) {
    if (text.size() <= detail::kMaxInline) {
        detail::ValueRef out{};
        std::copy(text.begin(), text.end(), out.begin());
        out[3] = static_cast<char>(detail::kInline | text.size());
        return out;
    }
    std::string& values = tree_->values;
    const size_t at = values.size();
    // The 10 leaves room for the longest length prefix: 64 bits in groups of seven take ten bytes.
    if (at + text.size() + 10 > detail::kMaxOffset) {
        fail(0, "the model's values are more than the model reader holds");
    }
    for (size_t n = text.size();; n >>= 7) {
        const auto byte = static_cast<unsigned char>(n & 0x7F);
        if (n < 0x80) {
            values.push_back(static_cast<char>(byte));
            break;
        }
        values.push_back(static_cast<char>(byte | 0x80));
    }
    values.append(text);
    return detail::encode32(static_cast<uint32_t>(at));
}

void TreeBuilder::openRecord(uint32_t symbol, int line) {
    // Noted before the push, while the size is still the index the record is about to get.
    open_.push_back({static_cast<uint32_t>(tree_->entries.size()), line});
    push(symbol << 2 | Entry::kRecord, {}, line);
}

// This form and openRecord with a symbol check no limits; a caller that uses them directly has to
// call countField or countRecord itself.
void TreeBuilder::addField(uint32_t symbol, MdlValue::Kind kind, const detail::ValueRef& value, int line) {
    push(symbol << 2 | (static_cast<uint32_t>(kind) + 1), value, line);
}

void TreeBuilder::openRecord(std::string_view name, int line, int depth) {
    countRecord(line, depth);
    openRecord(symbol(name), line);
}

void TreeBuilder::addField(std::string_view key, MdlValue::Kind kind, std::string_view text, int line) {
    countField(line);
    addField(symbol(key), kind, value(text), line);
}

// Stores the index just behind the record's last descendant, which each walk uses to step over it.
// An empty record at entry 5 ends at 6. Records close innermost first.
void TreeBuilder::closeRecord() {
    tree_->entries[open_.back().entry].payload = detail::encode32(static_cast<uint32_t>(tree_->entries.size()));
    open_.pop_back();
}

std::string_view TreeBuilder::openName() const { return tree_->symbols.text(tree_->entries[open_.back().entry].symbol()); }
int TreeBuilder::openLine() const { return open_.back().line; }

// Closes what is still open, the root last, so that each record has its end before the file gets
// the tree. The builder gives its tree away here and cannot be used afterwards.
void TreeBuilder::finish() {
    while (!open_.empty()) {
        closeRecord();
    }
    tree_->entries.shrink();
    tree_->values.shrink_to_fit();
    tree_->lines.shrink();
    tree_->symbols.shrink();
    file_.tree_ = std::move(tree_);
}

void TreeBuilder::fail(int line, const std::string& message) const { failAt(file_, line, message); }

}  // namespace sfhost::model
