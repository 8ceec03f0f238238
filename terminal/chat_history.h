#pragma once
#include <cstddef>
#include <deque>

#include "platform/bytes.h"

namespace pilotrix {

// The chat lines sent in this run, for Up and Down to bring back: the
// newest kChatLines, an empty line or a repeat of the newest not again.
// What was being typed when Up first left it comes back below the newest.
class ChatHistory {
public:
    static constexpr std::size_t kChatLines = 100;

    void Sent(BytesView line) {
        if (!line.empty() && (lines_.empty() || lines_.back() != line)) {
            lines_.emplace_back(line);
            if (lines_.size() > kChatLines) lines_.pop_front();
        }
        pos_ = lines_.size();
        draft_.clear();
    }
    // The line before the one shown, `shown` being what the line holds
    // now; false when there is none.
    bool Older(BytesView shown, Bytes& line) {
        if (pos_ == 0) return false;
        if (pos_ == lines_.size()) draft_.assign(shown);
        line = lines_[--pos_];
        return true;
    }
    bool Newer(Bytes& line) {
        if (pos_ >= lines_.size()) return false;
        ++pos_;
        line = pos_ == lines_.size() ? draft_ : lines_[pos_];
        return true;
    }

private:
    std::deque<Bytes> lines_;
    std::size_t pos_ = 0;  // lines_.size(): the line being typed
    Bytes draft_;
};

}  // namespace pilotrix
