#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/desktop_as_program.h"
#include "tests/ui/modal_guard.h"
#include "ui/com_dialog.h"
#include "ui/info_sheet.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/upload_dialog.h"

namespace pilotrix::ui {

// The program as main() assembles it, with every window it has, as if it
// were the executable at `programPath`; beeps are kept quiet.
struct DialogRig {
    QtEventLoop loop;
    MainWindow win;
    QtDesktop qtDesktop{&win};
    DesktopAsProgram desktop;
    QtFileDialog filebox{&win};
    PosixSerialPort port{loop};
    InfoSheet infoSheet{&win};
    ComDialog comDialog{&win};
    UploadDialog uploadDialog{&win};
    TMainForm form{Platform{loop, win, filebox, desktop, port}, {}};
    CreatedDialogs dialogs;

    explicit DialogRig(Bytes programPath = PILOTRIX_BIN) : desktop(qtDesktop, std::move(programPath), false) {
        win.Bind(form);
        win.show();
        dialogs = StartProgram(form, DialogWindows{[this] { infoSheet.ShowModal(); }, &comDialog, &uploadDialog});
    }
};

// Runs `user` once the next modal window is up, as a queued user action;
// a failed check in it closes the open dialogs (see RunGuarded).
inline void WhenModal(std::function<void(QWidget*)> user) {
    PostGuarded(0, [user = std::move(user)] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr) << "no modal window";
        user(w);
    });
}

}  // namespace pilotrix::ui
