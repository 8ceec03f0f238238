#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "platform/bytes.h"

namespace pilotrix {

// The received line being put together. It grows with realloc: a long line
// (a kit may send one as long as it likes) moves by having its pages
// remapped, where a string would copy it into a new buffer and so briefly
// need twice its size.
class LineBuffer {
public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    BytesView view() const { return size_ ? BytesView(data_, size_) : BytesView(); }
    operator BytesView() const { return view(); }
    std::size_t find(BytesView s) const { return view().find(s); }
    bool operator==(BytesView b) const { return view() == b; }

    // How long a start of the line has stayed as it was since Mark().
    std::size_t Unchanged() const { return std::min(unchanged_, size_); }
    void Mark() { unchanged_ = size_; }

    void clear() { size_ = unchanged_ = 0; }
    // Empty, and the memory goes back.
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = unchanged_ = 0;
    }
    LineBuffer& operator+=(char c) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = c;
        return *this;
    }
    void append(BytesView b) {
        if (b.empty()) return;
        if (size_ + b.size() > capacity_) grow(size_ + b.size());
        std::memcpy(data_ + size_, b.data(), b.size());
        size_ += b.size();
    }
    void append(std::size_t n, char c) {
        if (n == 0) return;
        if (size_ + n > capacity_) grow(size_ + n);
        std::memset(data_ + size_, c, n);
        size_ += n;
    }
    // The first n bytes go; what went ahead to a file stays counted from
    // the new start.
    void erase_front(std::size_t n) {
        n = std::min(n, size_);
        if (n == 0) return;
        std::memmove(data_, data_ + n, size_ - n);
        size_ -= n;
        unchanged_ = unchanged_ > n ? unchanged_ - n : 0;
    }
    void pop_back() {
        if (size_ > 0) --size_;
        unchanged_ = std::min(unchanged_, size_);
    }
    LineBuffer& operator=(BytesView b) {
        size_ = unchanged_ = 0;
        if (b.size() > capacity_) grow(b.size());
        if (!b.empty()) std::memcpy(data_, b.data(), b.size());
        size_ = b.size();
        return *this;
    }

private:
    void grow(std::size_t need) {
        const std::size_t capacity = std::max({need, 2 * capacity_, std::size_t{64}});
        void* p = std::realloc(data_, capacity);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0, unchanged_ = 0;
};

inline std::ostream& operator<<(std::ostream& o, const LineBuffer& b) { return o << b.view(); }

}  // namespace pilotrix
