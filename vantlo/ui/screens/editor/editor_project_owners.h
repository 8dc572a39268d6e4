#pragma once

namespace quorvane {
class EditorProjectController;
}

namespace vantlo::editor {

// Which editor's project each controller holds: a second editor (a recording finished while
// one is open) takes the controller over, and the first must not write the second one's
// edits into its own file. Editors are named by address only; they are never reached here.
namespace projectOwners {

// The controller now holds the given editor's project.
void claim(const quorvane::EditorProjectController* controller, const void* editor);
bool owns(const quorvane::EditorProjectController* controller, const void* editor);
// Forgets the editor as the owner; another owner stays.
void release(const quorvane::EditorProjectController* controller, const void* editor);

}  // namespace projectOwners
}  // namespace vantlo::editor
