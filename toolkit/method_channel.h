#pragma once

#include <functional>
#include <string>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_method_codec.h"

namespace toolkit {

// Named method calls over a messenger. The caller awaits the answer; the handler on the
// other end answers with a value, a PlatformException (error answer) or a
// MissingPluginException (not implemented).
class MethodChannel {
public:
    using Handler = std::function<QCoro::Task<EncodableValue>(MethodCall call)>;

    MethodChannel(std::string name, BinaryMessenger& messenger,
                  const StandardMethodCodec& codec = StandardMethodCodec::instance());

    const std::string& name() const { return name_; }

    // Throws PlatformException for an error answer, MissingPluginException when nothing
    // answers (also once the messenger is gone), MessageCorruptedException for an answer that cannot be read.
    QCoro::Task<EncodableValue> invokeMethod(std::string method, EncodableValue arguments = {}) const;

    // Any other exception thrown by the handler becomes the error answer "error" with
    // the exception's text. An empty handler removes it.
    void setMethodCallHandler(Handler handler) const;

private:
    std::string name_;
    BinaryMessenger* messenger_;
    QPointer<QObject> alive_;  // null once the messenger is gone
    const StandardMethodCodec* codec_;
};

}  // namespace toolkit
