#pragma once
// A test answers a modal dialog from a callback that runs inside the
// dialog's own event loop. A check that fails there returns from the
// callback only: the dialog stays open and the test waits for it forever.
// These helpers close what is open instead, so the test ends, failed.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace pilotrix::ui {

// Closes every open modal window, the innermost first, so that each nested
// dialog loop returns; the number closed.
inline int CloseModalWindows() {
    int closed = 0;
    // A closed box may bring up the next one; give up on a program that
    // never stops opening them (the time-out of the test ends that).
    for (int i = 0; i < 100; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) break;
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
        // Some dialogs refuse Escape and closing; hiding ends their loop.
        if (QApplication::activeModalWidget() == w) w->hide();
        ++closed;
    }
    return closed;
}

// The running test's results so far: where a callback's own start.
inline int ResultsSoFar() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return t ? t->result()->total_part_count() : 0;
}

// Whether a check failed fatally since `from` (a ResultsSoFar()).
inline bool FatalFailureSince(int from) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!t) return false;
    const ::testing::TestResult* r = t->result();
    for (int i = from; i < r->total_part_count(); ++i)
        if (r->GetTestPartResult(i).fatally_failed()) return true;
    return false;
}

// Runs a test's callback from an event loop. When one of its checks failed
// fatally, or it threw (which must not cross Qt's event loop), every modal
// window is closed, so the dialog's caller returns and the test goes on to
// its end, failed. Only a failure of this callback (or of one run inside
// it) counts: an earlier one of the test already had its say.
inline void RunGuarded(const std::function<void()>& f) {
    const int from = ResultsSoFar();
    bool threw = false;
    try {
        f();
    } catch (const std::exception& e) {
        threw = true;
        ADD_FAILURE() << "exception in a callback: " << e.what();
    } catch (...) {
        threw = true;
        ADD_FAILURE() << "exception of unknown type in a callback";
    }
    if (threw || FatalFailureSince(from)) CloseModalWindows();
}

// `f` wrapped by RunGuarded, for a QTimer's timeout or any other signal.
inline std::function<void()> Guarded(std::function<void()> f) {
    return [f = std::move(f)] { RunGuarded(f); };
}

// Runs `f`, guarded, from the event loop once `ms` have passed.
inline void PostGuarded(int ms, std::function<void()> f) { QTimer::singleShot(ms, Guarded(std::move(f))); }

// Fails the running test and closes every modal window when one stays open
// longer than its limit: an answer that never came. One runs during every
// test of a binary whose main installs ModalWatchdogListener.
class ModalWatchdog {
public:
    static constexpr int kDefaultLimitMs = 20000;

    ModalWatchdog() {
        current_ = this;
        tick_.setInterval(100);
        QObject::connect(&tick_, &QTimer::timeout, [this] { check(); });
        tick_.start();
    }
    ~ModalWatchdog() { current_ = nullptr; }
    ModalWatchdog(const ModalWatchdog&) = delete;
    ModalWatchdog& operator=(const ModalWatchdog&) = delete;

    // For a test that keeps a dialog open on purpose for a while.
    static void AllowOpenFor(int ms) {
        if (current_) current_->limitMs_ = ms;
    }
    static int LimitMs() { return current_ ? current_->limitMs_ : kDefaultLimitMs; }

private:
    void check() {
        QWidget* w = QApplication::activeModalWidget();
        if (w != open_.data()) {
            open_ = w;
            since_.start();
            return;
        }
        if (!w || since_.elapsed() <= limitMs_) return;
        ADD_FAILURE() << "a modal window (" << w->metaObject()->className() << " \"" << w->windowTitle().toStdString()
                      << "\") stayed open for more than " << limitMs_ << " ms: nothing answered it";
        CloseModalWindows();
        open_ = nullptr;
    }

    inline static ModalWatchdog* current_ = nullptr;
    QTimer tick_;
    QPointer<QWidget> open_;
    QElapsedTimer since_;
    int limitMs_ = kDefaultLimitMs;
};

// Gives every test its own watchdog, with the default limit.
class ModalWatchdogListener final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { dog_ = std::make_unique<ModalWatchdog>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { dog_.reset(); }
    std::unique_ptr<ModalWatchdog> dog_;
};

}  // namespace pilotrix::ui
