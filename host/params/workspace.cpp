/*
 * Stores named arrays by scope and keeps a running element total, so that a scope cannot grow past
 * its bound. assign measures a value once and stores the count beside it; later replacements and
 * remove subtract that stored count instead of measuring again. Reads return borrowed pointers,
 * and lookup climbs the parent chain, so a parent must outlive its children.
 */
#include "workspace.hpp"

#include "values.hpp"

#include <algorithm>
#include <utility>

namespace sfhost {
namespace {

// Cells and structs may hold cells and structs; the walk keeps its own stack, so no nesting
// exhausts the call stack. Returns the element count and the nesting depth.
std::pair<size_t, size_t> measure(const mxArray* value) {
    size_t count = 0;
    size_t deepest = 0;
    // A plain scalar has depth 1. A cell holding a cell holding one number counts 16 + 16 + 1 = 33
    // elements at depth 3. Null children, from unset cells or fields, are skipped.
    std::vector<std::pair<const mxArray*, size_t>> stack = {{value, 1}};
    while (!stack.empty()) {
        const auto [a, depth] = stack.back();
        stack.pop_back();
        if (a == nullptr) continue;
        deepest = std::max(deepest, depth);
        const size_t n = mxGetNumberOfElements(a);
        count += mxIsCell(a) ? n * values::Budget::kCellWeight : n;
        if (mxIsCell(a)) {
            for (size_t i = 0; i < n; ++i) stack.emplace_back(mxGetCell(a, i), depth + 1);
        } else if (mxIsStruct(a)) {
            const int fields = mxGetNumberOfFields(a);
            for (size_t i = 0; i < n; ++i)
                for (int f = 0; f < fields; ++f) stack.emplace_back(mxGetFieldByNumber(a, i, f), depth + 1);
        }
    }
    return {count, deepest};
}

// Values nest at most this deep (a cell in a cell ...), so that copying and freeing them,
// which recurse, stay shallow.
constexpr size_t kMaxNesting = 64;

}  // namespace

size_t elementCount(const mxArray* value) { return measure(value).first; }

Workspace::Workspace(const Workspace* parent, std::string label) : parent_(parent), label_(std::move(label)) {}

// The pointer stays owned by this scope and dangles once the name is reassigned or removed.
const mxArray* Workspace::own(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second.value.get();
}

const mxArray* Workspace::lookup(std::string_view name) const {
    for (const Workspace* w = this; w != nullptr; w = w->parent_)
        if (const mxArray* v = w->own(name)) return v;
    return nullptr;
}

void Workspace::assign(std::string_view name, mx::MxPtr value) {
    const auto [elements, depth] = measure(value.get());
    if (depth > kMaxNesting)
        throw WorkspaceLimitError("the value of '" + std::string(name) + "' nests cells or structs deeper than " +
                                  std::to_string(kMaxNesting) + " levels");
    const auto it = values_.find(name);
    const size_t replaced = it == values_.end() ? 0 : it->second.elements;
    // The old value's count is taken off first, so replacing 40 elements by 50 in a scope of 100
    // needs 110, not 150. Reaching the limit exactly is allowed.
    const size_t total = total_ - replaced + elements;
    if (total > max_total_)
        throw WorkspaceLimitError("the " + label_ + " would hold " + std::to_string(total) +
                                  " elements, more than its limit of " + std::to_string(max_total_));
    // Nothing is changed until both checks have passed, so a refused value leaves the scope as it
    // was.
    total_ = total;
    if (it == values_.end()) {
        values_.emplace(std::string(name), Entry{std::move(value), elements});
    } else {
        it->second = Entry{std::move(value), elements};
    }
}

void Workspace::remove(std::string_view name) {
    const auto it = values_.find(name);
    if (it == values_.end()) return;
    total_ -= it->second.elements;
    values_.erase(it);
}

std::vector<std::string> Workspace::names() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [name, entry] : values_) out.push_back(name);
    // The hash map has no useful order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sfhost
