#pragma once

#include <exception>
#include <functional>

#include <QApplication>

namespace host {

// The program's application object: what a handler throws stops here, at the event loop,
// and goes to a hook instead of ending the process.
class HostApplication : public QApplication {
    Q_OBJECT
public:
    using ErrorHook = std::function<void(std::exception_ptr)>;

    HostApplication(int& argc, char** argv);

    void setErrorHook(ErrorHook hook) { hook_ = std::move(hook); }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ErrorHook hook_;
};

}  // namespace host
