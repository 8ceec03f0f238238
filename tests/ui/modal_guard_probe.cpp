// Cases for modal_guard_test.cpp, each run there as a process of its own.
// Most fail on purpose: what is checked is that they end, failed, and how
// far the test got, instead of waiting forever for a dialog.
#include <QDialog>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "tests/ui/modal_guard.h"

using namespace pilotrix::ui;

namespace {

void Say(const char* what, int result) {
    std::printf("probe: %s returned %d\n", what, result);
    std::fflush(stdout);
}

TEST(Probe, AssertFailsInsideTheDialog) {
    QDialog d;
    PostGuarded(0, [] { ASSERT_EQ(1 + 1, 3) << "planted"; });
    Say("dialog", d.exec());
}

TEST(Probe, AssertFailsInABoxOverTheDialog) {
    QDialog outer;
    PostGuarded(0, [&] {
        QDialog box(&outer);
        PostGuarded(0, [] { FAIL() << "planted"; });
        Say("box", box.exec());
    });
    Say("dialog", outer.exec());
}

TEST(Probe, ThrowsInsideTheDialog) {
    QDialog d;
    PostGuarded(0, [] { throw std::runtime_error("planted"); });
    Say("dialog", d.exec());
}

TEST(Probe, NothingAnswersTheDialog) {
    ModalWatchdog::AllowOpenFor(300);
    QDialog d;
    Say("dialog", d.exec());
}

TEST(Probe, AnsweredDialogPasses) {
    QDialog d;
    PostGuarded(0, [&] {
        ASSERT_TRUE(d.isVisible());
        d.accept();
    });
    Say("dialog", d.exec());
}

// A failure that is not fatal leaves the answer to the callback.
TEST(Probe, ExpectFailsAndTheCallbackStillAnswers) {
    QDialog d;
    PostGuarded(0, [&] {
        EXPECT_EQ(1 + 1, 3) << "planted";
        d.accept();
    });
    Say("dialog", d.exec());
}

// A fatal failure before the dialog is no reason to close it: a first
// callback that answers nothing leaves it to the second.
TEST(Probe, EarlierFailureLeavesTheNextDialogAlone) {
    [] { FAIL() << "planted"; }();
    QDialog d;
    PostGuarded(0, [] {});
    PostGuarded(50, [&] { d.accept(); });
    Say("dialog", d.exec());
}

}  // namespace
