/*
 * Holds one scene blur program for the process and loads it on first demand. ensureLoaded tries
 * the main key, then the fallback key, and stores the first program it gets, which loaded() then
 * returns without waiting. A failed load stores nothing, so the next call tries again.
 */
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"

#include "quorvane_engine/effects/motion_blur_assets.h"

namespace quorvane {

namespace {

QCoro::Task<SceneMotionBlurProgramPtr> loadBuiltIn(QString key) {
    if (!isBuiltInFragmentProgram(key, QStringLiteral("scene_motion_blur.frag"))) throw FragmentProgramLoadException(key);
    co_return std::make_shared<const SceneMotionBlurProgram>();
}

struct Held {
    SceneMotionBlurProgramPtr program;
    SceneMotionBlurShader::Loader loader = loadBuiltIn;
};

Held& held() {
    static Held instance;
    return instance;
}

}  // namespace

QCoro::Task<SceneMotionBlurProgramPtr> SceneMotionBlurShader::ensureLoaded() {
    // Returned as a copy: co_return moves from what it is given.
    if (SceneMotionBlurProgramPtr kept = held().program) co_return kept;
    // Copied before the first await, so both attempts use the same loader even if the held one is
    // replaced while this coroutine is suspended.
    const Loader loader = held().loader;
    SceneMotionBlurProgramPtr program;
    try {
        program = co_await loader(kAssetKey);
    } catch (const std::exception&) {
        // An exception and a null result lead to the same fallback, which is awaited after the
        // handler because C++ forbids co_await inside one.
        program = nullptr;
    }
    if (!program) program = co_await loader(kFallbackAssetKey);
    if (!program) throw FragmentProgramLoadException(kFallbackAssetKey);
    held().program = program;
    co_return program;
}

SceneMotionBlurProgramPtr SceneMotionBlurShader::loaded() { return held().program; }

void SceneMotionBlurShader::setLoaderForTesting(Loader loader) {
    held().program = nullptr;
    held().loader = loader ? std::move(loader) : Loader(loadBuiltIn);
}

}  // namespace quorvane
