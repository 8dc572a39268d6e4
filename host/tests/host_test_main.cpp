#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The second process of the end-to-end test: prints what the display's clipboard holds.
int printClipboard(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    nlohmann::json out = nlohmann::json::object();
    if (data != nullptr) {
        for (const QString& format : data->formats()) {
            out[format.toStdString()] = data->data(format).toStdString();
        }
    }
    std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--print-clipboard") == 0) {
        return printClipboard(argc, argv);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    // Widgets need a QApplication, which the shared test main does not make.
    QApplication app(argc, argv);
    QApplication::setOrganizationName("QuorvaneTests");
    QApplication::setApplicationName("quorvane-host-tests");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
