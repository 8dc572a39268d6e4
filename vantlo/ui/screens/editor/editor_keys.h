#pragma once

class QKeyEvent;

namespace vantlo {

class PlaybackScreen;

namespace editor {

// The editor's keys, acted on through the screen's own operations; each says whether the
// press was used.
// The rows that work whatever has the focus: split at the playhead, slice navigation.
bool handleGlobalEditorKey(PlaybackScreen& screen, const QKeyEvent& e);
// The screen's own rows: undo, redo, preview mode, play, export, start and end.
bool handleScreenEditorKey(PlaybackScreen& screen, const QKeyEvent& e);
// Escape is also the navigator's pop key: the preview mode and the cut tool keep theirs.
bool editorKeepsEscape(const PlaybackScreen& screen, const QKeyEvent& e);

}  // namespace editor
}  // namespace vantlo
