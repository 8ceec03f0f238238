#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/runtime_dir.h"

// QtEventLoop needs an application object for its timers and notifiers.
int main(int argc, char** argv) {
    const pilotrix::testing::PrivateRuntimeDir runtimeDir;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
