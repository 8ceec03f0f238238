#include <gtest/gtest.h>

#include <QCoreApplication>

// QtEventLoop needs an application object for its timers and notifiers.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
