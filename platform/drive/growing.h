// An array of plain items that grows by realloc: the C library hands a large
// one to the kernel, which moves it by its page tables, so a directory of
// many entries is never copied, nor its memory touched twice, as its names
// come in.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace drive {

template <class T>
class Growing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Growing() = default;
    Growing(Growing&& other) noexcept { *this = std::move(other); }
    Growing& operator=(Growing&& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~Growing() { std::free(items_); }

    void push_back(const T& item) { *extend(1) = item; }
    // Room for n more items at the end, left as they are.
    T* extend(size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        T* at = items_ + size_;
        size_ += n;
        return at;
    }
    void shrink_to(size_t n) { size_ = n < size_ ? n : size_; }

    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    static constexpr size_t fewest = 16;

    void grow(size_t needed) {
        size_t capacity = capacity_ ? capacity_ * 2 : fewest;
        while (capacity < needed) capacity *= 2;
        void* items = std::realloc(static_cast<void*>(items_), capacity * sizeof(T));
        if (!items) throw std::bad_alloc();
        items_ = static_cast<T*>(items);
        capacity_ = capacity;
    }

    T* items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

}  // namespace drive
