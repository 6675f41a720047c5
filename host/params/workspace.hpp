// Workspaces: the named values an expression may refer to. Scopes nest (a mask's workspace
// inside the base workspace); a name resolves in the innermost scope that defines it.
#pragma once

#include <cstddef>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mx_array.hpp"

namespace sfhost {

// Elements an array holds for the workspace bound: its own elements, plus, for a cell or a
// struct, the elements of everything inside it.
size_t elementCount(const mxArray* value);

// An assignment that would take a workspace past its total element bound.
class WorkspaceLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Workspace {
public:
    // The default bound on the elements one workspace holds (all its values together).
    static constexpr size_t kDefaultMaxTotalElements = size_t{1} << 26;

    explicit Workspace(const Workspace* parent = nullptr, std::string label = "base workspace");

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    Workspace(Workspace&&) = default;
    Workspace& operator=(Workspace&&) = default;

    // The value of `name` in this scope or the nearest enclosing one; nullptr when undefined.
    const mxArray* lookup(std::string_view name) const;
    // The value of `name` in this scope only.
    const mxArray* own(std::string_view name) const;

    // Defines or replaces `name` in this scope. Throws WorkspaceLimitError, leaving the scope
    // unchanged, when the scope would then hold more than maxTotalElements().
    void assign(std::string_view name, mx::MxPtr value);
    void remove(std::string_view name);

    const Workspace* parent() const noexcept { return parent_; }
    const std::string& label() const noexcept { return label_; }

    // This scope's own names, in alphabetical order.
    std::vector<std::string> names() const;
    size_t size() const noexcept { return values_.size(); }

    size_t totalElements() const noexcept { return total_; }
    size_t maxTotalElements() const noexcept { return max_total_; }
    void setMaxTotalElements(size_t limit) noexcept { max_total_ = limit; }

private:
    struct Entry {
        mx::MxPtr value;
        size_t elements = 0;
    };
    // Names are hashed as views, so that a look-up builds no string.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    const Workspace* parent_;
    std::string label_;
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> values_;
    size_t total_ = 0;
    size_t max_total_ = kDefaultMaxTotalElements;
};

}  // namespace sfhost
