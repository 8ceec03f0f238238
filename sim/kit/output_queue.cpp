/*
 * Stamps each output with a due time no earlier than the previous one's, using lineFreeUs_ as the
 * moment the line is free, and hands outputs over in order once due.
 */
#include "sim/kit/output_queue.h"

#include <algorithm>
#include <cmath>

namespace pilotrix::kit {

void OutputQueue::setLineSpeed(int baud, const Frame& frame) {
    baud_ = baud;
    bitsPerChar_ = frame.bitsPerChar();
}

std::int64_t OutputQueue::push(std::int64_t readyMs, std::string bytes, Tag tag, bool onWire) {
    std::int64_t startUs = std::max(readyMs * 1000, lineFreeUs_);
    if (baud_ > 0 && onWire) {
        // At 9600 baud with 11 bits per character, 10 bytes take 11458 us.
        const double us = bytes.size() * bitsPerChar_ * 1e6 / baud_;
        startUs += static_cast<std::int64_t>(std::llround(us));
    }
    lineFreeUs_ = startUs;
    // Rounded up so that no output is due before its last character has left: 11458 us becomes 12
    // ms. lineFreeUs_ keeps the microseconds, so the rounding does not add up over many outputs.
    const std::int64_t due = (startUs + 999) / 1000;
    queue_.push_back({{due, std::move(bytes)}, tag});
    return due;
}

std::vector<Output> OutputQueue::take(std::int64_t nowMs) {
    std::vector<Output> out;
    while (!queue_.empty() && queue_.front().out.dueMs <= nowMs) {
        out.push_back(std::move(queue_.front().out));
        queue_.pop_front();
    }
    return out;
}

std::optional<std::int64_t> OutputQueue::nextDue() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().out.dueMs;
}

void OutputQueue::cancelProgram(std::int64_t nowMs) {
    std::erase_if(queue_, [&](const Item& i) { return i.tag == Tag::Program && i.out.dueMs > nowMs; });
    // What stays queued still holds the line; the rest of it is free from now on.
    std::int64_t busy = nowMs * 1000;
    for (const Item& i : queue_) busy = std::max(busy, i.out.dueMs * 1000);
    // min lets this only bring the free time forward, never delay it.
    lineFreeUs_ = std::min(lineFreeUs_, busy);
}

}  // namespace pilotrix::kit
