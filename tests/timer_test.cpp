#include <gtest/gtest.h>

#include <vector>

#include "platform/timer.h"
#include "sim/sim_event_loop.h"

using pilotrix::Timer;
using pilotrix::sim::SimEventLoop;

namespace {

struct Step {
    int at;            // virtual ms
    const char* what;  // "enable", "disable", "interval"
    int value;
};
struct TimerCase {
    const char* name;
    int interval;
    std::vector<Step> steps;
    int until;
    std::vector<long long> fires;
};

class TimerRules : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerRules, FiresAtTheToolkitTimes) {
    const TimerCase& c = GetParam();
    SimEventLoop loop;
    std::vector<long long> fires;
    Timer t(loop, c.interval, [&] { fires.push_back(loop.nowMs()); });
    for (const Step& s : c.steps) {
        loop.at(s.at, [&t, s] {
            if (std::string(s.what) == "enable") t.SetEnabled(true);
            if (std::string(s.what) == "disable") t.SetEnabled(false);
            if (std::string(s.what) == "interval") t.SetInterval(s.value);
        });
    }
    loop.advanceTo(c.until);
    EXPECT_EQ(fires, c.fires);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerRules,
    ::testing::Values(
        TimerCase{"enable_runs_periodically", 100, {{0, "enable", 0}}, 350, {100, 200, 300}},
        // Enabling an enabled timer does not restart its period.
        TimerCase{"enable_while_enabled", 100, {{0, "enable", 0}, {60, "enable", 0}}, 250, {100, 200}},
        // The same interval on an enabled timer changes nothing.
        TimerCase{"same_interval_while_enabled", 100, {{0, "enable", 0}, {60, "interval", 100}}, 250, {100, 200}},
        // A new interval restarts the period from now.
        TimerCase{"new_interval_while_enabled", 100, {{0, "enable", 0}, {60, "interval", 50}}, 210, {110, 160, 210}},
        // A disabled timer only stores the interval.
        TimerCase{"interval_while_disabled", 100, {{10, "interval", 30}, {40, "enable", 0}}, 110, {70, 100}},
        TimerCase{"disable_stops", 100, {{0, "enable", 0}, {150, "disable", 0}}, 400, {100}},
        TimerCase{"zero_interval_never_fires", 0, {{0, "enable", 0}}, 1000, {}},
        TimerCase{"disable_then_enable_restarts",
                  100,
                  {{0, "enable", 0}, {50, "disable", 0}, {70, "enable", 0}},
                  180,
                  {170}}),
    [](const auto& test) { return std::string(test.param.name); });

// A tick that comes while the handler still runs inside a nested wait is
// not delivered into the running handler.
TEST(TimerRules, HandlerIsNotReentered) {
    SimEventLoop loop;
    int depth = 0, maxDepth = 0, calls = 0;
    Timer* self = nullptr;
    Timer t(loop, 10, [&] {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (calls == 1) {
            bool done = false;
            loop.after(55, [&] { done = true; });
            while (!done) loop.waitAndProcess();
        }
        --depth;
        if (calls == 2) self->SetEnabled(false);
    });
    self = &t;
    t.SetEnabled(true);
    loop.advanceTo(200);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(calls, 2);
}

TEST(SimLoop, WaitWithNothingToComeIsAStallNotAHang) {
    SimEventLoop loop;
    EXPECT_THROW(loop.waitAndProcess(), pilotrix::sim::Stall);
}

}  // namespace
