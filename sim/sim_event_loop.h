#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/event_loop.h"

namespace pilotrix::sim {

// Thrown when a wait would sleep forever: nothing pending, no timer armed,
// nothing scheduled. In a test that is a bug, never a hang.
struct Stall : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The event loop in virtual time. The clock moves only when a wait needs
// the next event and nothing is pending, so a 12 s start-up delay takes no
// real time and every time stamp is exact.
class SimEventLoop final : public EventLoop {
public:
    void processPending() override;
    void waitAndProcess() override;
    void run() override;
    void quit() override { quit_ = true; }
    bool quitRequested() const override { return quit_; }
    std::int64_t nowMs() const override { return now_; }
    std::int64_t nowUs() const override { return now_ * 1000; }
    // The virtual clock, started at `dayStartMs` past midnight.
    std::int64_t timeOfDayUs() const override { return (dayStartMs + now_) % (24 * 3600 * 1000) * 1000; }
    std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) override;
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> onReadable) override;
    void post(std::function<void()> fn) override { at(now_, std::move(fn)); }

    // Test side: run fn from the loop at virtual time t (or now, if past).
    void at(std::int64_t t, std::function<void()> fn);
    void after(std::int64_t ms, std::function<void()> fn) { at(now_ + ms, std::move(fn)); }
    // Handles everything due up to t, then sets the clock to t.
    void advanceTo(std::int64_t t);
    void advanceBy(std::int64_t ms) { advanceTo(now_ + ms); }
    // Dispatches until pred() holds; throws Stall when it never can.
    void runUntil(const std::function<bool()>& pred);
    int dispatchPasses() const { return passes_; }
    std::int64_t dayStartMs = 0;

private:
    struct TimerState;
    class Backend;
    struct Item {
        std::int64_t due;
        std::uint64_t seq;
        std::function<void()> fn;
    };
    bool nextDue(std::int64_t& t) const;

    std::int64_t now_ = 0;
    std::uint64_t seq_ = 0;
    bool quit_ = false;
    int passes_ = 0;
    std::multimap<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> scheduled_;
    std::vector<std::shared_ptr<TimerState>> timers_;
};

}  // namespace pilotrix::sim
