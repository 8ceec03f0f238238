#pragma once
#include <QElapsedTimer>

#include "platform/event_loop.h"

namespace pilotrix {

// The event loop on Qt: passes are QCoreApplication::processEvents, which
// works nested; timers are precise QTimers; descriptors are watched with
// QSocketNotifier. Needs a QCoreApplication (or QApplication).
class QtEventLoop final : public EventLoop {
public:
    QtEventLoop();
    void processPending() override;
    void waitAndProcess() override;
    void run() override;
    void quit() override;
    bool quitRequested() const override { return quit_; }
    std::int64_t nowMs() const override { return clock_.elapsed(); }
    std::int64_t nowUs() const override { return clock_.nsecsElapsed() / 1000; }
    std::int64_t timeOfDayUs() const override;
    std::unique_ptr<TimerBackend> createTimer(std::function<void()> onTick) override;
    std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> onReadable) override;
    void post(std::function<void()> fn) override;

private:
    QElapsedTimer clock_;
    bool quit_ = false;
    bool running_ = false;
};

}  // namespace pilotrix
