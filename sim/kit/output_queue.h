#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/profile.h"

namespace pilotrix::kit {

// One write to the line: its bytes go out together, at dueMs.
struct Output {
    std::int64_t dueMs = 0;
    std::string bytes;
    bool operator==(const Output&) const = default;
};

// Outputs in the order the monitor made them. Due times never go backwards,
// and with a line speed set each output also waits for the previous one to
// leave the wire and then for its own characters.
class OutputQueue {
public:
    enum class Tag { Answer, Program };

    void setLineSpeed(int baud, const Frame& frame);

    // Returns the due time given to the output.
    std::int64_t push(std::int64_t readyMs, std::string bytes, Tag tag = Tag::Answer, bool onWire = true);
    std::vector<Output> take(std::int64_t nowMs);
    std::optional<std::int64_t> nextDue() const;
    // Drops the program output that is not yet due at nowMs.
    void cancelProgram(std::int64_t nowMs);
    bool empty() const { return queue_.empty(); }

private:
    struct Item {
        Output out;
        Tag tag;
    };
    std::deque<Item> queue_;
    std::int64_t lineFreeUs_ = 0;  // when the last queued output has left the wire
    int baud_ = 0;
    double bitsPerChar_ = 10.0;
};

}  // namespace pilotrix::kit
