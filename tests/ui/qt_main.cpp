/*
 * Runs the GoogleTest cases inside one QApplication, settling QT_QPA_PLATFORM beforehand because
 * the constructor picks its platform from it, and keeps a closed last window from quitting the
 * application.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/runtime_dir.h"
#include "tests/ui/modal_guard.h"

int main(int argc, char** argv) {
    const pilotrix::testing::PrivateRuntimeDir runtimeDir;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new pilotrix::ui::ModalWatchdogListener);
    return RUN_ALL_TESTS();
}
