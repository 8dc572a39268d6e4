#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QWidget;

namespace vantlo {

// The player a tour clip plays in. initialise() fails when the clip cannot be opened.
class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    virtual QCoro::Task<void> initialise() = 0;
    virtual void setLooping(bool looping) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void play() = 0;
    // Releases the decoder; called once, also while initialise() still runs.
    virtual void dispose() = 0;
    // What shows the frames, scaled to cover its box; owned by the player until taken.
    virtual QWidget* takeView() = 0;
};
// Makes a player for a clip's asset path; none (empty factory) shows the posters only.
using ClipPlayerFactory = std::function<std::shared_ptr<ClipPlayer>(const QString& videoPath)>;

}  // namespace vantlo
