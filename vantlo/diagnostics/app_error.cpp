/*
 * Turns what the C++ runtime knows about an error into text for reports: an exception into a type
 * name and a message, and return addresses into lines of a stack trace. Both use demangle for
 * readable names.
 */
#include "vantlo/diagnostics/app_error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <QFileInfo>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vantlo {

QString demangle(const char* name) {
    if (name == nullptr) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // The runtime allocates the result with malloc, hence std::free. A plain name such as "main"
    // fails to demangle and is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

AppError AppError::fromException(std::exception_ptr error) {
    if (!error) {
        return {QStringLiteral("unknown"), QString()};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference gives the type of the object thrown, not std::exception.
        return {demangle(typeid(e).name()), QString::fromUtf8(e.what())};
    } catch (...) {
        // For throw 42 this gives "int" with an empty message.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type != nullptr ? demangle(type->name()) : QStringLiteral("unknown"), QString()};
    }
}

QString captureStackTrace(int skip) {
    constexpr int maxFrames = 64;
    void* addresses[maxFrames];
    const int count = backtrace(addresses, maxFrames);
    QString out;
    int number = 0;
    // Frame 0 is this function itself; a skip of 1 leaves out its caller too.
    for (int i = 1 + skip; i < count; ++i) {
        Dl_info info{};
        QString function = QStringLiteral("??");
        QString module = QStringLiteral("??");
        quintptr offset = reinterpret_cast<quintptr>(addresses[i]);
        if (dladdr(addresses[i], &info) != 0) {
            if (info.dli_sname != nullptr) {
                function = demangle(info.dli_sname);
            }
            if (info.dli_fname != nullptr) {
                // The module's file name only: where it is installed says nothing useful
                // and would be redacted as a path anyway.
                module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
            }
            // The offset does not depend on where the module was loaded: address 0x7f0000001234
            // with base 0x7f0000000000 gives 0x1234.
            offset -= reinterpret_cast<quintptr>(info.dli_fbase);
        }
        out += QStringLiteral("#%1 %2 (%3+0x%4)\n").arg(number++).arg(function, module, QString::number(offset, 16));
    }
    return out;
}

}  // namespace vantlo
