/*
 * Sets up Qt for tests without a display, then runs the GoogleTest cases and returns their result
 * as the exit code.
 */
#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A platform chosen by the caller wins; QApplication reads this variable when constructed, so
    // it is set before.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    // A widget application: interface tests build real widgets.
    QApplication app(argc, argv);
    QGuiApplication::setOrganizationName("QuorvaneTests");
    QGuiApplication::setApplicationName("quorvane-tests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
