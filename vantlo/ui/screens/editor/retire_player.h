#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

namespace vantlo {

class EditorPlayer;

namespace editor {

// Pauses and disposes of a player nobody uses any more; its failures are swallowed, since
// nothing waits for it.
QCoro::Task<void> retirePlayer(std::unique_ptr<EditorPlayer> player);

}  // namespace editor
}  // namespace vantlo
