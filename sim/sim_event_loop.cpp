#include "sim/sim_event_loop.h"

#include <algorithm>

namespace pilotrix::sim {

// Shared between the loop's list and the timer's Backend, so a tick already gathered for a pass
// can still see that its timer was stopped or destroyed.
struct SimEventLoop::TimerState {
    std::function<void()> onTick;
    bool active = false;
    int interval = 0;
    std::int64_t due = 0;
    std::uint64_t seq = 0;
    bool alive = true;
};

class SimEventLoop::Backend final : public TimerBackend {
public:
    Backend(SimEventLoop& loop, std::shared_ptr<TimerState> s) : loop_(loop), s_(std::move(s)) {}
    ~Backend() override {
        s_->alive = false;
        s_->active = false;
    }
    void start(int intervalMs) override {
        s_->active = true;
        s_->interval = intervalMs;
        s_->due = loop_.now_ + intervalMs;
        s_->seq = ++loop_.seq_;
    }
    void stop() override { s_->active = false; }

private:
    SimEventLoop& loop_;
    std::shared_ptr<TimerState> s_;
};

std::unique_ptr<TimerBackend> SimEventLoop::createTimer(std::function<void()> onTick) {
    auto s = std::make_shared<TimerState>();
    s->onTick = std::move(onTick);
    timers_.push_back(s);
    return std::make_unique<Backend>(*this, s);
}

std::unique_ptr<FdWatch> SimEventLoop::watchReadable(int, std::function<void()>) {
    throw std::logic_error("the simulation has no descriptors");
}

void SimEventLoop::at(std::int64_t t, std::function<void()> fn) {
    // A past time is raised to now: at(5) with the clock at 20 is filed under 20, behind what was
    // already scheduled for 20.
    scheduled_.emplace(std::make_pair(std::max(t, now_), ++seq_), std::move(fn));
}

void SimEventLoop::processPending() {
    ++passes_;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](auto& s) { return !s->alive; }), timers_.end());
    // Everything due by now, in the order it became due; what handlers add
    // meanwhile waits for the next pass.
    std::vector<Item> ready;
    for (auto it = scheduled_.begin(); it != scheduled_.end() && it->first.first <= now_;) {
        ready.push_back({it->first.first, it->first.second, std::move(it->second)});
        it = scheduled_.erase(it);
    }
    for (auto& s : timers_) {
        if (!s->active || s->due > now_) continue;
        std::weak_ptr<TimerState> w = s;
        std::uint64_t armedSeq = s->seq;
        ready.push_back({s->due, s->seq, [w, armedSeq, this] {
                             auto t = w.lock();
                             if (!t || !t->alive || !t->active || t->seq != armedSeq) return;
                             t->due = now_ + t->interval;
                             t->seq = ++seq_;
                             t->onTick();
                         }});
    }
    std::sort(ready.begin(), ready.end(),
              [](const Item& a, const Item& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
    for (auto& item : ready) item.fn();
}

bool SimEventLoop::nextDue(std::int64_t& t) const {
    bool any = false;
    if (!scheduled_.empty()) {
        t = scheduled_.begin()->first.first;
        any = true;
    }
    for (auto& s : timers_) {
        if (!s->alive || !s->active) continue;
        if (!any || s->due < t) t = s->due;
        any = true;
    }
    return any;
}

void SimEventLoop::waitAndProcess() {
    std::int64_t t;
    if (!nextDue(t)) throw Stall("waiting with nothing left to happen at t=" + std::to_string(now_));
    if (t > now_) now_ = t;
    processPending();
}

void SimEventLoop::run() {
    while (!quit_) waitAndProcess();
}

// A 10 ms timer started at 0 ticks at 10 and 20 during advanceTo(25), and the clock then ends at
// 25.
void SimEventLoop::advanceTo(std::int64_t t) {
    for (;;) {
        std::int64_t d;
        if (!nextDue(d) || d > t) break;
        if (d > now_) now_ = d;
        processPending();
    }
    if (t > now_) now_ = t;
}

void SimEventLoop::runUntil(const std::function<bool()>& pred) {
    while (!pred()) waitAndProcess();
}

}  // namespace pilotrix::sim
