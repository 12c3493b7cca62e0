#pragma once
// A growable array of plain values for the workload's per-vertex data. Vertex loads grow a dozen
// of these once per load and then write every new element, so growing must cost no more than a
// capacity check: resize(n) leaves new elements uninitialised (resize(n, value) and assign fill
// them), and the reallocation sits out of line. Otherwise it behaves as the standard vector for
// the operations the frame uses: elements stay contiguous, clear keeps the storage, copies are
// deep.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace Vexil {

template <typename T>
class VertexArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a vertex array holds plain values only");

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    VertexArray() = default;
    VertexArray(const VertexArray& other) { assign(other.begin(), other.end()); }
    VertexArray(VertexArray&& other) noexcept
        : first(std::exchange(other.first, nullptr)), last(std::exchange(other.last, nullptr)),
          limit(std::exchange(other.limit, nullptr)) {}
    VertexArray(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    VertexArray& operator=(const VertexArray& other) {
        if (this != &other) {
            assign(other.begin(), other.end());
        }
        return *this;
    }
    VertexArray& operator=(VertexArray&& other) noexcept {
        if (this != &other) {
            release();
            first = std::exchange(other.first, nullptr);
            last = std::exchange(other.last, nullptr);
            limit = std::exchange(other.limit, nullptr);
        }
        return *this;
    }
    ~VertexArray() { release(); }

    size_t size() const { return size_t(last - first); }
    size_t capacity() const { return size_t(limit - first); }
    bool empty() const { return last == first; }
    T* data() { return first; }
    const T* data() const { return first; }
    T* begin() { return first; }
    T* end() { return last; }
    const T* begin() const { return first; }
    const T* end() const { return last; }
    T& operator[](size_t index) { return first[index]; }
    const T& operator[](size_t index) const { return first[index]; }
    T& front() { return *first; }
    const T& front() const { return *first; }
    T& back() { return last[-1]; }
    const T& back() const { return last[-1]; }

    // Empties the array and keeps its storage.
    void clear() { last = first; }
    // Storage cut down to the elements held; an empty array holds none.
    void shrink_to_fit() {
        if (empty()) {
            release();
        } else if (size() < capacity()) {
            reallocate(size());
        }
    }
    void reserve(size_t count) {
        if (count > capacity()) {
            reallocate(count);
        }
    }
    // New elements are left uninitialised: the caller writes them. The new end is compared with
    // the storage's as an address, which costs one comparison where the element count would take
    // a division of the byte span.
    void resize(size_t count) {
        if (reinterpret_cast<uintptr_t>(first) + count * sizeof(T) > reinterpret_cast<uintptr_t>(limit)) {
            grow(count);
        }
        last = first + count;
    }
    void resize(size_t count, const T& value) {
        const size_t old = size();
        const T copy = value;
        resize(count);
        if (count > old) {
            std::fill(first + old, last, copy);
        }
    }
    void assign(size_t count, const T& value) {
        const T copy = value;
        clear();
        resize(count, copy);
    }
    template <typename Iterator>
    requires(!std::is_integral_v<Iterator>) void assign(Iterator from, Iterator to) {
        clear();
        insert(end(), from, to);
    }
    void push_back(const T& value) {
        const T copy = value;
        if (last == limit) {
            grow(size() + 1);
        }
        *last++ = copy;
    }
    void pop_back() { --last; }
    template <typename Iterator>
    requires(!std::is_integral_v<Iterator>) T* insert(const T* position, Iterator from, Iterator to) {
        const size_t at = size_t(position - first);
        const size_t count = size_t(std::distance(from, to));
        if (count == 0) {
            return first + at;
        }
        const size_t old = size();
        if (at == old && old + count <= capacity()) {
            // Appending within the storage: a source inside the array stays where it is.
            resize(old + count);
            std::copy(from, to, first + at);
            return first + at;
        }
        // The source may lie in this array: copy it out before the storage or the tail moves.
        VertexArray values;
        values.reserve(count);
        for (; from != to; ++from) {
            values.push_back(T(*from));
        }
        resize(old + count);
        std::memmove(first + at + count, first + at, (old - at) * sizeof(T));
        std::memcpy(first + at, values.first, count * sizeof(T));
        return first + at;
    }
    T* insert(const T* position, std::initializer_list<T> values) {
        return insert(position, values.begin(), values.end());
    }
    T* insert(const T* position, const T& value) {
        const T copy = value;
        return insert(position, &copy, &copy + 1);
    }

    friend bool operator==(const VertexArray& a, const VertexArray& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // Room for at least `count` elements, at least doubling, the values kept.
    [[gnu::noinline, gnu::cold]] void grow(size_t count) { reallocate(std::max(count, capacity() * 2)); }
    void reallocate(size_t count) {
        T* storage = static_cast<T*>(::operator new(count * sizeof(T)));
        const size_t old = size();
        if (old != 0) {
            std::memcpy(storage, first, old * sizeof(T));
        }
        release();
        first = storage;
        last = storage + old;
        limit = storage + count;
    }
    void release() {
        if (first != nullptr) {
            ::operator delete(first);
        }
        first = last = limit = nullptr;
    }

    T* first = nullptr;
    T* last = nullptr;
    T* limit = nullptr;
};

} // namespace Vexil
