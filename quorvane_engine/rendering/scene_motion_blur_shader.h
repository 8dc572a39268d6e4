#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/effects/scene_motion_blur_program.h"

namespace quorvane {

using SceneMotionBlurProgramPtr = std::shared_ptr<const SceneMotionBlurProgram>;

// The process-wide scene blur program: loaded once, kept for the life of the process.
class SceneMotionBlurShader {
public:
    static inline const QString kAssetKey = QStringLiteral("packages/quorvane_engine/shaders/scene_motion_blur.frag");
    static inline const QString kFallbackAssetKey = QStringLiteral("shaders/scene_motion_blur.frag");

    // The held program, or the one loaded from the asset (the fallback key when the first
    // fails). A failure of both reaches the caller as FragmentProgramLoadException.
    static QCoro::Task<SceneMotionBlurProgramPtr> ensureLoaded();
    // The program when loaded, else null.
    static SceneMotionBlurProgramPtr loaded();

    using Loader = std::function<QCoro::Task<SceneMotionBlurProgramPtr>(QString key)>;
    // Replaces the asset loader and forgets the held program; an empty loader restores the
    // built-in one.
    static void setLoaderForTesting(Loader loader);
};

}  // namespace quorvane
