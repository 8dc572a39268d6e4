#pragma once

#include <string>

#include "toolkit/encodable_value.h"

namespace toolkit {

// A named call with its arguments, as a method channel carries it.
struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

}  // namespace toolkit
