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
//
// Its start may be held elsewhere (a file the line went to ahead): then
// the buffer holds the line from Base() on, and Length() is the whole
// line's. Base() stays a multiple of 8, so the buffer's TAB stops are the
// line's.
class LineBuffer {
public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data_); }

    // The bytes held here; the line's first Base() bytes are not.
    std::size_t size() const { return size_; }
    std::size_t Base() const { return base_; }
    std::size_t Length() const { return base_ + size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    BytesView view() const { return size_ ? BytesView(data_, size_) : BytesView(); }
    operator BytesView() const { return view(); }
    std::size_t find(BytesView s) const { return view().find(s); }
    bool operator==(BytesView b) const { return view() == b; }

    // How long a start of the line (counted from the line's first byte, held
    // or not) has stayed as it was since Mark().
    std::size_t Unchanged() const { return std::min(unchanged_, Length()); }
    void Mark() { unchanged_ = Length(); }

    void clear() { size_ = unchanged_ = base_ = 0; }
    // Empty, and the memory goes back.
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = unchanged_ = base_ = 0;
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
    // The first n bytes are held elsewhere from now on (n a multiple of 8).
    void drop_front(std::size_t n) {
        n = std::min(n, size_);
        if (n == 0) return;
        std::memmove(data_, data_ + n, size_ - n);
        size_ -= n;
        base_ += n;
    }
    // The n bytes before the buffer come back (n a multiple of 8, at most
    // Base()): room for them at the front, to be filled through the pointer.
    char* prepend(std::size_t n) {
        n = std::min(n, base_);
        if (size_ + n > capacity_) grow(size_ + n);
        std::memmove(data_ + n, data_, size_);
        size_ += n;
        base_ -= n;
        return data_;
    }
    void pop_back() {
        if (size_ > 0) --size_;
        unchanged_ = std::min(unchanged_, Length());
    }
    LineBuffer& operator=(BytesView b) {
        size_ = unchanged_ = base_ = 0;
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
    std::size_t size_ = 0, capacity_ = 0, unchanged_ = 0, base_ = 0;
};

inline std::ostream& operator<<(std::ostream& o, const LineBuffer& b) { return o << b.view(); }

}  // namespace pilotrix
