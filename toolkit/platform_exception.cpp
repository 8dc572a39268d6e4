/*
 * Builds the what() text in the base class before code and message are moved into members; code
 * "A" alone gives "PlatformException(A, null)".
 */
#include "toolkit/platform_exception.h"

namespace toolkit {

PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     EncodableValue details, std::optional<std::string> stacktrace)
    : std::runtime_error("PlatformException(" + code + ", " + message.value_or("null") + ")"),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      stacktrace_(std::move(stacktrace)) {}

}  // namespace toolkit
