#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace pilotrix {

// A repeating tick source. start() (re)starts the period from now; the
// toolkit timer rules (no restart when enabling an enabled timer, ...) live
// in Timer, not here.
class TimerBackend {
public:
    virtual ~TimerBackend() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
};

// Calls back on the UI thread whenever a descriptor is readable (or hung up).
class FdWatch {
public:
    virtual ~FdWatch() = default;
    virtual void setEnabled(bool on) = 0;
};

// The one thread's event loop. Every handler of the program runs from here,
// also inside the cooperative waits, which call processPending() or
// waitAndProcess() in a loop until their flag is set.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // One dispatch pass: handles everything pending now, returns at once
    // when nothing is.
    virtual void processPending() = 0;
    // Sleeps until at least one event is pending, then dispatches.
    virtual void waitAndProcess() = 0;
    // Runs until quit(); returns at once when quit() came first.
    virtual void run() = 0;
    virtual void quit() = 0;
    virtual bool quitRequested() const = 0;

    // Milliseconds since the loop was made (virtual time in the simulation).
    virtual std::int64_t nowMs() const = 0;
    // The same clock in microseconds (monotonic; whole milliseconds in the
    // simulation).
    virtual std::int64_t nowUs() const = 0;
    // The local time of day in microseconds since midnight (the virtual
    // clock from midnight in the simulation).
    virtual std::int64_t timeOfDayUs() const = 0;

    virtual std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) = 0;
    virtual std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> onReadable) = 0;
    // Runs fn in a later dispatch pass.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace pilotrix
