#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/sim_event_loop.h"
#include "ui/batch_pace.h"

using pilotrix::TimerBackend;
using pilotrix::sim::SimEventLoop;
using pilotrix::ui::BatchPace;

namespace {

// The receive view's batching on the virtual clock, as RxView does it: a
// change asks to be seen (RepaintNow); shown at once when the pace says
// so, else by a batch timer armed for the interval.
class PacedView {
public:
    static constexpr int kInterval = 40;
    explicit PacedView(SimEventLoop& loop) : loop_(loop) {
        timer_ = loop.createTimer([this] { flush(); });
    }
    // A chunk of `bytes` changes the view's last line.
    void Change(std::size_t bytes) {
        pending_ += bytes;
        if (pace_.ShowNow(loop_.nowMs(), pending_)) {
            flush();
            return;
        }
        if (!armed_) {
            timer_->start(interval);
            armed_ = true;
        }
    }
    void KeySent() { pace_.KeySent(loop_.nowMs()); }
    int interval = kInterval;
    std::vector<std::int64_t> batches;

private:
    void flush() {
        timer_->stop();
        armed_ = false;
        pending_ = 0;
        batches.push_back(loop_.nowMs());
        pace_.Flushed(loop_.nowMs(), interval);
    }
    SimEventLoop& loop_;
    BatchPace pace_;
    std::unique_ptr<TimerBackend> timer_;
    bool armed_ = false;
    std::size_t pending_ = 0;
};

struct EchoCase {
    const char* name;
    int keyAfterBatch;  // ms after a batch the key goes out
    int echoAfterKey;   // ms after the key its echo comes
    std::size_t echoBytes;
    std::size_t pendingBefore;  // bytes already waiting for the batch
    int interval;               // the batches' (a slow batch: longer than the wait for an echo)
    bool atOnce;
};

class EchoPace : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoPace, ShowsAnEchoAtOnceRightAfterABatch) {
    const EchoCase& c = GetParam();
    SimEventLoop loop;
    PacedView view(loop);
    view.interval = c.interval;
    view.Change(3);  // the prompt: the first change shows at once
    ASSERT_EQ(view.batches, std::vector<std::int64_t>{0});
    loop.advanceBy(c.keyAfterBatch);
    if (c.pendingBefore) view.Change(c.pendingBefore);
    view.KeySent();
    loop.advanceBy(c.echoAfterKey);
    const std::int64_t echoAt = loop.nowMs();
    view.Change(c.echoBytes);
    loop.advanceBy(c.interval + 1);
    ASSERT_EQ(view.batches.size(), 2u);
    if (c.atOnce) {
        EXPECT_EQ(view.batches[1], echoAt);
    } else {
        // With the batch that was due: the interval after the first change
        // that waited for it.
        const std::int64_t waitedFrom = c.pendingBefore ? c.keyAfterBatch : echoAt;
        EXPECT_EQ(view.batches[1], waitedFrom + c.interval);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EchoPace,
    ::testing::Values(EchoCase{"EchoSoonAfterBatch", 5, 1, 2, 0, 40, true},
                      EchoCase{"EchoRightAtBatch", 0, 0, 2, 0, 40, true},
                      EchoCase{"EchoInAStreamsInterval", 5, 1, 2, 0, 100, true},
                      EchoCase{"SlowLineEcho", 5, BatchPace::kEchoWithinMs, 2, 0, 400, true},
                      EchoCase{"PromptWithEcho", 5, 1, BatchPace::kEchoBytes, 0, 40, true},
                      EchoCase{"TooLateForAnEcho", 5, BatchPace::kEchoWithinMs + 1, 2, 0, 400, false},
                      EchoCase{"TooMuchForAnEcho", 5, 1, BatchPace::kEchoBytes + 1, 0, 40, false},
                      EchoCase{"BatchOfAStreamPending", 5, 1, 2, 600, 40, false}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

// Without keys, small chunks 5 ms apart go in batches a full interval
// apart; with keys typed meanwhile, each key adds one frame for its echo,
// never more.
TEST(StreamPace, StaysBatchedWithoutKeysAndGainsOneFrameAKey) {
    for (const int keyEvery : {0, 70}) {
        SCOPED_TRACE(keyEvery);
        SimEventLoop loop;
        PacedView view(loop);
        view.interval = 100;
        int keys = 0;
        for (int t = 0; t < 2000; t += 5) {
            loop.advanceTo(t);
            if (keyEvery && t % keyEvery == 0) {
                view.KeySent();
                ++keys;
            }
            view.Change(30);
        }
        loop.advanceBy(200);
        int atOnce = 0;
        for (std::size_t i = 1; i < view.batches.size(); ++i) {
            const std::int64_t gap = view.batches[i] - view.batches[i - 1];
            if (gap < view.interval) ++atOnce;
        }
        if (!keyEvery) {
            EXPECT_EQ(atOnce, 0);
            EXPECT_LE(view.batches.size(), 2000u / 100 + 2);
        } else {
            EXPECT_GT(atOnce, 0);
            EXPECT_LE(static_cast<int>(view.batches.size()), 2000 / 100 + 2 + keys);
        }
    }
}

// A key's echo is awaited once: a second small chunk after it waits for
// the batch like any other.
TEST(StreamPace, OneFrameAtOnceAKey) {
    SimEventLoop loop;
    PacedView view(loop);
    view.Change(1);
    loop.advanceBy(10);
    view.KeySent();
    loop.advanceBy(1);
    view.Change(1);
    loop.advanceBy(1);
    view.Change(1);
    loop.advanceBy(200);
    EXPECT_EQ(view.batches, (std::vector<std::int64_t>{0, 11, 12 + PacedView::kInterval}));
}

}  // namespace
