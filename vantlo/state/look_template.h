#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_engine/models/look_template.h"
#include "quorvane_engine/models/window_frame.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

// A named, saved look. Built-ins are never stored; a user template's id is 16 lower-case
// hexadecimal digits. Immutable; equality over all five fields.
class LookTemplate {
public:
    struct Changes {
        std::optional<std::string> name;
        std::optional<quorvane::EditorLook> look;
        std::optional<quorvane::Timestamp> updatedAt;
    };

    LookTemplate(std::string id, std::string name, bool builtIn, quorvane::EditorLook look,
                 quorvane::Timestamp updatedAt);

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    bool builtIn() const { return builtIn_; }
    const quorvane::EditorLook& look() const { return look_; }
    quorvane::Timestamp updatedAt() const { return updatedAt_; }

    // The id and builtIn are always kept.
    LookTemplate copyWith(const Changes& changes) const;

    // {"id", "name", "updatedAt" (UTC, "...Z"), "look"}
    quorvane::Json toJson() const;
    // id and name must be strings and look an object, updatedAt a string when present;
    // else FormatException. A missing or unparseable updatedAt becomes loadedAt. The look's
    // missing keys keep the default project's values. builtIn is false.
    static LookTemplate fromJson(const quorvane::Json& json, quorvane::Timestamp loadedAt);

    bool operator==(const LookTemplate& other) const = default;

private:
    std::string id_;
    std::string name_;
    bool builtIn_ = false;
    quorvane::EditorLook look_;
    quorvane::Timestamp updatedAt_;
};

inline constexpr const char* builtinCleanId = "builtin.clean";
inline constexpr const char* builtinShowcaseId = "builtin.showcase";
inline constexpr const char* builtinMinimalId = "builtin.minimal";

// The frames of the Showcase and Minimal built-ins.
quorvane::WindowFrame modernWindowFrame();
quorvane::WindowFrame minimalWindowFrame();

// Clean, Showcase, Minimal: the default look with their frame and default zoom look,
// updated 2026-01-01 00:00 UTC.
std::vector<LookTemplate> builtinLookTemplates();

}  // namespace vantlo

template <>
struct std::hash<vantlo::LookTemplate> {
    std::size_t operator()(const vantlo::LookTemplate& t) const noexcept;
};
