#pragma once
#include <cstdint>

namespace pilotrix {

// The handlers under way, nested in each other's waits. A busy period lasts
// from a handler's start until none is under way any more; what holds "for
// the routines under way" (the line was lost under them, say) holds for the
// period it began in.
class HandlerFrames {
public:
    std::uint64_t Period() const { return period_; }

    // One handler under way, for the life of the scope.
    class Frame {
    public:
        explicit Frame(HandlerFrames& f) : f_(f) { ++f_.depth_; }
        ~Frame() {
            if (--f_.depth_ == 0) ++f_.period_;
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        HandlerFrames& f_;
    };

private:
    int depth_ = 0;
    std::uint64_t period_ = 0;
};

}  // namespace pilotrix
