#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/encodable_value.h"

namespace toolkit {

// An error answer of a method call (or an error event of an event channel): a code such
// as "UNAVAILABLE", an optional message, optional details and an optional stack trace.
class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                      EncodableValue details = {}, std::optional<std::string> stacktrace = std::nullopt);

    const std::string& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    const EncodableValue& details() const { return details_; }
    const std::optional<std::string>& stacktrace() const { return stacktrace_; }

private:
    std::string code_;
    std::optional<std::string> message_;
    EncodableValue details_;
    std::optional<std::string> stacktrace_;
};

// Nobody answers the method on the channel: no handler, or the handler does not
// implement it. A handler throws it to answer "not implemented".
class MissingPluginException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace toolkit
