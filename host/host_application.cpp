#include "host/host_application.h"

namespace host {

HostApplication::HostApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // One name for both: one support folder and one settings file.
    setOrganizationName(QStringLiteral("quorvane"));
    setApplicationName(QStringLiteral("quorvane"));
    setApplicationDisplayName(QStringLiteral("Quorvane"));
    setQuitOnLastWindowClosed(false);  // the quit handler decides
}

bool HostApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (hook_) {
            hook_(std::current_exception());
        }
        return false;
    }
}

}  // namespace host
