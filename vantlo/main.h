#pragma once

#include <memory>

class QWidget;

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

// The application's entry: it takes its end of the channels to the host, starts its
// services and returns its root view, which the host shows as its window's only content.
std::unique_ptr<QWidget> runApp(toolkit::BinaryMessenger& messenger);

}  // namespace vantlo
