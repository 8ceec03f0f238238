/*
 * Opens the upload settings dialog modally, works it with clicks and keys, and checks what ends up
 * in AppState. A test passes its steps to Rig::Show as a lambda; they run while the dialog is
 * open, and what they saved in locals is compared after Show returns. The lambda therefore has to
 * close the dialog itself, by OK or by reject.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "core/app_state.h"
#include "sim/sim_views.h"
#include "sim/sim_event_loop.h"
#include "tests/ui/modal_guard.h"
#include "ui/upload_dialog.h"
#include "upload/upload_settings.h"

using namespace pilotrix;

namespace {

struct Rig {
    // Order matters: form is built from st, desktop and dlg, so they are declared before it and
    // outlive it.
    AppState st;
    sim::SimEventLoop clock;
    sim::SimDesktop desktop{clock};
    ui::UploadDialog dlg{nullptr};
    TUploadsettings form{st, desktop, &dlg};
    // Runs `act` once the dialog is up, then shows it.
    void Show(std::function<void()> act) {
        // Posted before ShowModal, which holds the caller until the dialog closes; queued
        // afterwards, the steps would come too late.
        ui::PostGuarded(0, act);
        form.ShowModal();
    }
};

TEST(UploadDialog, OpensAsLaidOut) {
    Rig r;
    QStringList items;
    bool checked0 = false;
    r.Show([&] {
        for (auto* b : r.dlg.ModeGroup()->findChildren<QRadioButton*>()) items << b->text();
        checked0 = r.dlg.ModeGroup()->findChildren<QRadioButton*>().at(0)->isChecked();
        r.dlg.OkButton()->click();
    });
    EXPECT_EQ(r.dlg.windowTitle(), "Upload settings");
    EXPECT_EQ(r.dlg.ModeGroup()->title(), "Upload mode");
    EXPECT_EQ(items, QStringList({"manual (using File - Upload)", "automatic once", "automatic continously"}));
    EXPECT_TRUE(checked0);
    EXPECT_EQ(r.dlg.StartEdit()->text(), "S0");
    EXPECT_EQ(r.dlg.StopEdit()->text(), "S8");
    EXPECT_EQ(r.dlg.TermOutput()->text(), "no terminal output ");
    EXPECT_EQ(r.dlg.HelpButton()->text(), "Help");
    EXPECT_FALSE(r.dlg.StartEdit()->isEnabled());  // manual: edits off
    // The box is worded in the negative, so checked means false here.
    EXPECT_FALSE(r.st.TerminalOutput);             // the box was left checked
    EXPECT_EQ(r.st.DialogStartSequence, "S0");
    EXPECT_FALSE(r.dlg.isVisible());
}

TEST(UploadDialog, ClickingAModeTakesEffectAtOnce) {
    Rig r;
    int modeWhileOpen = -1;
    bool editsOn = false;
    r.Show([&] {
        QTest::mouseClick(r.dlg.ModeGroup()->findChildren<QRadioButton*>().at(2), Qt::LeftButton);
        // Read before the dialog closes, which shows that the mode is stored by the click itself
        // and needs no OK.
        modeWhileOpen = static_cast<int>(r.st.UploadMode);
        editsOn = r.dlg.StopEdit()->isEnabled();
        r.dlg.StartEdit()->setText(QStringLiteral("\u00C4BC"));
        r.dlg.reject();  // the close box
    });
    EXPECT_EQ(modeWhileOpen, 2);
    EXPECT_TRUE(editsOn);
    EXPECT_EQ(r.st.DialogStartSequence, "");  // not confirmed
    // Split in two because a hex escape takes in all hex digits that follow: B and C would become
    // part of it.
    EXPECT_EQ(r.dlg.StartText(),
              "\xC4"
              "BC");  // Windows-1252 inside
}

// Where the focus is, by the control's object name ("mode:" and the item
// for a mode button).
QString FocusName() {
    QWidget* f = QApplication::focusWidget();
    if (!f) return QStringLiteral("(none)");
    if (auto* r = qobject_cast<QRadioButton*>(f)) return "mode:" + r->text();
    return f->objectName();
}

// Tab and Shift+Tab walk the tabled order both ways; the mode group is one
// stop, entered at the selected mode.
TEST(UploadDialog, TabOrderBothWays) {
    Rig r;
    QStringList forward, backward;
    r.Show([&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&r.dlg));
        // Leaves manual mode, where the edits are disabled and Tab would skip them.
        QTest::mouseClick(r.dlg.ModeGroup()->findChildren<QRadioButton*>().at(1), Qt::LeftButton);
        r.dlg.ModeGroup()->findChildren<QRadioButton*>().at(1)->setFocus(Qt::OtherFocusReason);
        // Seven names but six key presses: the sixth comes back to the mode group, so the backward
        // walk starts from the same place.
        for (int i = 0; i < 7; ++i) {
            forward << FocusName();
            if (i < 6) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (int i = 0; i < 7; ++i) {
            backward << FocusName();
            if (i < 6) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        }
        r.dlg.OkButton()->click();
    });
    const QStringList order = {"mode:automatic once", "startseq", "stopseq", "Button1", "termoutput", "Button2"};
    EXPECT_EQ(forward, order + QStringList{order[0]});
    EXPECT_EQ(backward, (QStringList{order[0], "Button2", "termoutput", "Button1", "stopseq", "startseq", order[0]}));
}

}  // namespace
