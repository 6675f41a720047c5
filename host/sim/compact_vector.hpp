// A vector of trivially copyable elements in 16 bytes that keeps as many elements as fit in a
// pointer's room without an allocation: a built-in block's port widths, flags and constants are
// mostly one or two elements, and a model has a hundred thousand blocks. It offers the part of
// std::vector's interface those callers use; growing past the inline room allocates, as a
// vector does (std::bad_alloc when there is no memory, std::length_error past 2^32 - 1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace sfhost {

// GCC cannot see that an element read from the inline room lies within it (the size never
// exceeds kInline there) and warns of reads past it where the two paths are inlined together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

template <class T>
class CompactVector {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(T*));
    static constexpr uint32_t kInline = static_cast<uint32_t>(sizeof(T*) / sizeof(T));

public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    CompactVector() noexcept = default;
    CompactVector(size_t n, const T& value) { assign(n, value); }
    CompactVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    CompactVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    template <std::input_iterator It>
    CompactVector(It first, It last) {
        assign(first, last);
    }
    CompactVector(const CompactVector& other) { assign(other.begin(), other.end()); }
    CompactVector(CompactVector&& other) noexcept { take(other); }
    CompactVector& operator=(const CompactVector& other) {
        if (this != &other) {
            assign(other.begin(), other.end());
        }
        return *this;
    }
    CompactVector& operator=(CompactVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    CompactVector& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }
    CompactVector& operator=(const std::vector<T>& values) {
        assign(values.begin(), values.end());
        return *this;
    }
    ~CompactVector() { release(); }

    void assign(size_t n, const T& value) {
        const T copy = value;  // `value` may be one of the elements
        size_ = 0;
        reserve(n);
        std::fill_n(data(), n, copy);
        size_ = static_cast<uint32_t>(n);
    }
    template <std::input_iterator It>
    void assign(It first, It last) {
        clear();
        if constexpr (std::forward_iterator<It>) {
            reserve(static_cast<size_t>(std::distance(first, last)));
        }
        for (; first != last; ++first) {
            push_back(*first);
        }
    }

    void push_back(const T& value) {
        if (size_ == capacity()) {
            const T copy = value;
            reserve(grown(size_ + size_t{1}));
            data()[size_++] = copy;
            return;
        }
        data()[size_++] = value;
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T{std::forward<Args>(args)...});
        return back();
    }
    void resize(size_t n, const T& value = T{}) {
        if (n > size_) {
            const T copy = value;
            reserve(n);
            std::fill(data() + size_, data() + n, copy);
        }
        size_ = static_cast<uint32_t>(n);
    }
    void reserve(size_t n) {
        if (n <= capacity()) {
            return;
        }
        if (n > UINT32_MAX) {
            throw std::length_error("CompactVector: too many elements");
        }
        T* grown = std::allocator<T>().allocate(n);
        if (size_ != 0) {
            std::memcpy(static_cast<void*>(grown), data(), size_ * sizeof(T));
        }
        release();
        heap_ = grown;
        capacity_ = static_cast<uint32_t>(n);
    }
    void clear() noexcept { size_ = 0; }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return onHeap() ? heap_ : reinterpret_cast<T*>(inline_); }
    const T* data() const noexcept { return onHeap() ? heap_ : reinterpret_cast<const T*>(inline_); }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }
    T& operator[](size_t i) noexcept { return data()[i]; }
    const T& operator[](size_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    operator std::span<const T>() const noexcept { return {data(), size_}; }
    operator std::span<T>() noexcept { return {data(), size_}; }
    explicit operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const CompactVector& a, const CompactVector& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    template <class U>
    friend bool operator==(const CompactVector& a, const std::vector<U>& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool onHeap() const noexcept { return capacity_ > kInline; }
    size_t capacity() const noexcept { return capacity_; }
    size_t grown(size_t need) const noexcept { return std::max<size_t>(need, 2 * size_t{capacity_}); }
    void release() noexcept {
        if (onHeap()) {
            std::allocator<T>().deallocate(heap_, capacity_);
            capacity_ = kInline;
        }
    }
    void take(CompactVector& other) noexcept {
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    union {
        T* heap_ = nullptr;
        alignas(T*) unsigned char inline_[sizeof(T*)];
    };
    uint32_t size_ = 0;
    uint32_t capacity_ = kInline;  // above kInline: the elements are on the heap
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace sfhost
