/*
 * Remembers, in one map shared by the whole process, which editor address last claimed each
 * controller, so that owns turns false for an earlier editor as soon as another claims.
 */
#include "vantlo/ui/screens/editor/editor_project_owners.h"

#include <map>

namespace vantlo::editor::projectOwners {

namespace {

std::map<const quorvane::EditorProjectController*, const void*>& owners() {
    static std::map<const quorvane::EditorProjectController*, const void*> map;
    return map;
}

}  // namespace

void claim(const quorvane::EditorProjectController* controller, const void* editor) { owners()[controller] = editor; }

bool owns(const quorvane::EditorProjectController* controller, const void* editor) {
    const auto it = owners().find(controller);
    return it != owners().end() && it->second == editor;
}

void release(const quorvane::EditorProjectController* controller, const void* editor) {
    auto& map = owners();
    // Compares before erasing, so a late release by a replaced editor leaves the new owner's entry
    // in place.
    if (const auto it = map.find(controller); it != map.end() && it->second == editor) map.erase(it);
}

}  // namespace vantlo::editor::projectOwners
