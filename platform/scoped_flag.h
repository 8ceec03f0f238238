#pragma once

namespace pilotrix {

// Sets a flag for the life of a scope, so that what runs inside the
// routine's waits (nested handlers, timer ticks) can tell it is under way;
// the flag falls back also when the routine ends by an exception.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace pilotrix
