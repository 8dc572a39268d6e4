#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "quorvane_engine/state/editor_project_store.h"

namespace vantlo::editor {

// Text of the one warning an open gives for the recording's files that could not be read
// (as the warning names them) and the project file's problem; none when all was read.
std::optional<QString> openWarningText(const std::vector<QString>& unreadable,
                                       const std::optional<quorvane::EditorProjectStore::LoadProblem>& problem);

}  // namespace vantlo::editor
