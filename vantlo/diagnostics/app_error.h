#pragma once

#include <QString>

#include <exception>

namespace vantlo {

// An error as reports carry it: its type name and its text.
struct AppError {
    QString typeName;
    QString message;

    // The caught object's demangled type name and what(); "unknown" for foreign objects.
    static AppError fromException(std::exception_ptr error);
};

// The calling thread's stack as lines "#N function (module+0xoffset)", innermost first,
// leaving out the `skip` innermost frames and this function's own.
QString captureStackTrace(int skip = 0);

// The readable form of a mangled C++ name; the name itself when it is not one.
QString demangle(const char* name);

}  // namespace vantlo
