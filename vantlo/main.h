#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "vantlo/startup.h"

class QWidget;

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

// The application's entry: it takes its end of the channels to the host, runs start-up
// and completes with its root view, which the host shows as its window's only content.
QCoro::Task<std::unique_ptr<QWidget>> runApp(toolkit::BinaryMessenger& messenger, StartupServices services = {});

}  // namespace vantlo
