#pragma once

#include <string>

#include "toolkit/encodable_value.h"
#include "vantlo_platform_interface/recording_source.h"

namespace vantlo {

// The source picker's answer: a window when "kind" is exactly "window", else a screen.
class PickedSource {
public:
    PickedSource(RecordingSource kind, std::string id) : kind_(kind), id_(std::move(id)) {}

    RecordingSource kind() const { return kind_; }
    const std::string& id() const { return id_; }

    // "id" is a required String; throws TypeError.
    static PickedSource fromMap(const toolkit::EncodableMap& map);

private:
    RecordingSource kind_;
    std::string id_;
};

}  // namespace vantlo
