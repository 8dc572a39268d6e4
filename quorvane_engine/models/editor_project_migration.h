#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// A legacy project value whose type a migration step cannot convert.
class MigrationTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The migration chain itself is incomplete: a programming fault, not a file fault.
class MigrationStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int currentEditorProjectSchemaVersion = 13;

// One step: the document of schema v in, the document of schema v + 1 out.
using EditorProjectMigrationStep = std::function<Json(Json document, Duration recordingDuration)>;

// The version a project document says it has: a non-negative integer, also when it is
// written as an integral real (13.0); none when missing, fractional, negative or no number.
std::optional<std::int64_t> storedEditorProjectSchemaVersion(const Json& document);

// The thirteen steps, step v taking schema v to v + 1.
const std::vector<EditorProjectMigrationStep>& editorProjectSchemaMigrations();

// Brings a decoded project file up to the current schema. A document without a usable
// version counts as schema 1. Throws MigrationTypeError on legacy values of the wrong type
// and on a document nested deeper than json::maxNestingDepth.
// The document handed over (an rvalue) is changed in place rather than copied.
Json migrateEditorProjectJson(const Json& document, Duration recordingDuration);
Json migrateEditorProjectJson(Json&& document, Duration recordingDuration);
// The same over a given step list; throws MigrationStateError when a step is missing.
Json migrateEditorProjectJson(const Json& document, Duration recordingDuration,
                              const std::vector<EditorProjectMigrationStep>& steps);
Json migrateEditorProjectJson(Json&& document, Duration recordingDuration,
                              const std::vector<EditorProjectMigrationStep>& steps);

}  // namespace quorvane
