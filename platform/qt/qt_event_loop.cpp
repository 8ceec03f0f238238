/*
 * Runs timers, descriptor watches, posted calls and nested passes on Qt's event loop. Each timer
 * or watch owns its Qt object, whose signal calls the stored callback, so destroying it ends the
 * callbacks. Two flags tie run and quit together.
 */
#include "platform/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <time.h>

namespace pilotrix {

namespace {

class QtTimerBackend final : public TimerBackend {
public:
    explicit QtTimerBackend(std::function<void()> onTick) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [cb = std::move(onTick)] { cb(); });
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

class QtFdWatch final : public FdWatch {
public:
    QtFdWatch(int fd, std::function<void()> onReadable) : notifier_(fd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [cb = std::move(onReadable)] { cb(); });
    }
    void setEnabled(bool on) override { notifier_.setEnabled(on); }

private:
    QSocketNotifier notifier_;
};

}  // namespace

QtEventLoop::QtEventLoop() { clock_.start(); }

std::int64_t QtEventLoop::timeOfDayUs() const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Microseconds since local midnight: 01:02:03.5 gives 3723 seconds, so 3,723,500,000. The
    // 64-bit operand widens the sum before the multiplication, as that value no longer fits 32
    // bits.
    return ((local.tm_hour * 60 + local.tm_min) * 60 + std::int64_t{local.tm_sec}) * 1000000 + now.tv_nsec / 1000;
}

void QtEventLoop::processPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtEventLoop::waitAndProcess() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtEventLoop::run() {
    // A quit that came before the loop started must still count, as exec would not know of it.
    if (quit_) return;
    running_ = true;
    QCoreApplication::exec();
    running_ = false;
}

// Only a running main loop is told to exit: Qt's exit would otherwise also
// end the next modal dialog's loop at once.
void QtEventLoop::quit() {
    // Nothing clears this again, so a later run returns at once.
    quit_ = true;
    if (running_) QCoreApplication::exit(0);
}

std::unique_ptr<TimerBackend> QtEventLoop::createTimer(std::function<void()> onTick) {
    return std::make_unique<QtTimerBackend>(std::move(onTick));
}

std::unique_ptr<FdWatch> QtEventLoop::watchReadable(int fd, std::function<void()> onReadable) {
    return std::make_unique<QtFdWatch>(fd, std::move(onReadable));
}

void QtEventLoop::post(std::function<void()> fn) {
    // Queued even when called on the application's own thread: fn runs in a later pass, not inside
    // post.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace pilotrix
