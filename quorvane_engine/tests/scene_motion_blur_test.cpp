/*
 * Follows the scene blur from camera samples to canvas pixels. Scripted cameras feed the signal
 * computation, which compares the camera at the frame time with the camera a little earlier and
 * yields a translation, a zoom change and a homography. Signals built by hand then go through the
 * uniforms and the painter, so the two halves are checked apart. Smaller tests cover the sample
 * weights, the tuning values, the repaint decision and the sub-frame painter. The shader tests
 * share static loader state, so the loader has to be set before each load and put back at the end.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>

#include "quorvane_engine/effects/motion_blur_assets.h"
#include "quorvane_engine/rendering/accumulation_scene_painter.h"
#include "quorvane_engine/rendering/motion_blur_tuning.h"
#include "quorvane_engine/rendering/scene_motion_blur_painter.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/rendering/scene_motion_blur_signal.h"
#include "test_support/test_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// Centre of a 1920 x 1080 canvas. It is also the default focal point below, so an unscripted
// camera looks straight at the middle.
const QPointF kCentre(960, 540);

QMatrix4x4 zoomMatrix(double zoom, QPointF shift = {}) {
    QMatrix4x4 m;
    m.translate(float(shift.x()), float(shift.y()));
    m.scale(float(zoom), float(zoom), 1);
    return m;
}

// A camera whose zoom and focal point follow the given functions of time in ms; counts
// how often each time is sampled.
struct ScriptedCamera {
    // The defaults are constant in time, so a test that overrides neither function has a still
    // camera.
    std::function<double(double)> zoom = [](double) { return 2.0; };
    std::function<QPointF(double)> focal = [](double) { return QPointF(960, 540); };
    // Keyed by time in microseconds. The map is ordered, so its first entry is the earliest time
    // sampled, which the playback speed test relies on.
    std::map<std::int64_t, int> calls;

    // The returned function keeps a pointer to this camera, so the camera must stay alive and in
    // place while the sampler is in use.
    SceneMotionBlurController::SampleFunction sampler() {
        return [this](Duration t) {
            ++calls[t.count()];
            const double ms = double(t.count()) / 1000.0;
            const double z = zoom(ms);
            // The matrix holds the zoom alone. A scripted pan reaches the signal only through the
            // focal point, which keeps it out of the homography.
            return SceneCameraSample{t, focal(ms), z, zoomMatrix(z), kCentre};
        };
    }
};

}  // namespace

TEST(SceneMotionBlurSignal, ExposureScale) {
    EXPECT_DOUBLE_EQ(sceneBlurExposureScale(1.0, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(sceneBlurExposureScale(0.5, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(sceneBlurExposureScale(1.0, 0.0), 0.0);
}

TEST(SceneMotionBlurSignal, FrameRecipeTurnsAmountsIntoExposureAndLookback) {
    const MotionTuning tuning;  // 32 ms exposure, longest translation 64
    const SourceOrderedClipList noClips;
    ScriptedCamera camera;
    // The focal point moves 1 unit per ms, so the distance travelled in units equals the exposure
    // in ms.
    camera.focal = [](double ms) { return QPointF(960 + ms, 540); };
    // motionBlur 0.5 with full movement blur: half the exposure (16 ms); zoom blur off.
    auto signal = sceneMotionBlurSignalForFrame({0.5, 1.0, 0.0}, true, tuning, noClips, 1000ms, camera.sampler());
    // 16 ms before the frame at 1000 ms is 984'000 microseconds. The exact map also proves that no
    // other time is sampled and neither time is sampled twice.
    EXPECT_EQ(camera.calls, (std::map<std::int64_t, int>{{984'000, 1}, {1'000'000, 1}}));
    // The focal point moves +16 over the exposure, zoom 2 makes that 32 on the canvas, and the
    // sign flips because content moves against the camera. 32 is below the longest translation of
    // 64, so nothing is cut.
    EXPECT_NEAR(signal.translation().x(), -16.0 * 2.0, 1e-9);
    // With zoom blur off the homography is absent, which differs from an identity homography being
    // present.
    EXPECT_FALSE(signal.projective().has_value());

    // Each case must switch the blur off by itself. The last one also shows that a negative
    // strength counts as off.
    const struct {
        const char* name;
        SceneBlurAmounts amounts;
        bool zoomActive;
    } still[] = {
        {"motion blur 0", {0.0, 1.0, 1.0}, true},
        {"no active zoom", {1.0, 1.0, 1.0}, false},
        {"both strengths off", {1.0, 0.0, -1.0}, true},
    };
    for (const auto& c : still) {
        SCOPED_TRACE(c.name);
        // A fresh camera for each case, since the call counts would otherwise add up across cases.
        ScriptedCamera unused;
        EXPECT_EQ(sceneMotionBlurSignalForFrame(c.amounts, c.zoomActive, tuning, noClips, 1000ms, unused.sampler()),
                  SceneMotionBlurSignal::noMotion());
        // The decision has to fall before any sampling, so a frame without blur costs no camera
        // evaluation.
        EXPECT_TRUE(unused.calls.empty());
    }
}

TEST(SceneMotionBlurSignal, FrameRecipeFollowsSlicesAtTheirSpeed) {
    // At 2x the 32 ms of output time cover 64 ms of source.
    const SourceOrderedClipList clips({ClipSlice(0ms, 10'000ms).copyWith({.playbackSpeed = 2.0})});
    ScriptedCamera camera;
    // The first amount is about 0.63, which by the rule of the previous test would give only about
    // 20 ms of exposure. The full 32 ms expected here therefore depends on the playback speed as
    // well.
    sceneMotionBlurSignalForFrame({1.0 / std::cbrt(4.0), 1.0, 0.0}, true, MotionTuning(), clips, 2000ms, camera.sampler());
    // Stops the test if the count is wrong, because begin() of an empty map must not be
    // dereferenced below.
    ASSERT_EQ(camera.calls.size(), 2u);
    // 2000 ms less 64 ms of source time is 1936 ms.
    EXPECT_EQ(camera.calls.begin()->first, 1'936'000);
}

TEST(SceneMotionBlurController, StillCameraHasNoMotion) {
    ScriptedCamera camera;
    // The first duration is the exposure behind the translation and the one after the sampler is
    // the lookback behind zoom and homography. They are equal here, so both need the camera at 480
    // ms and can share one sample.
    const auto signal = SceneMotionBlurController::compute(20ms, 500ms, camera.sampler(), 20ms, 64);
    EXPECT_EQ(signal.translation(), QPointF(0, 0));
    EXPECT_EQ(signal.zoomDelta(), 0.0);
    // A lookback above zero yields a homography even for a still camera, so hasMotion() has to
    // recognise the identity.
    ASSERT_TRUE(signal.projective().has_value());
    EXPECT_TRUE(signal.projective()->isIdentity());
    EXPECT_FALSE(signal.hasMotion());
    // The frame time and the shared exposure/lookback time are each sampled once.
    EXPECT_EQ(camera.calls, (std::map<std::int64_t, int>{{480'000, 1}, {500'000, 1}}));
}

TEST(SceneMotionBlurController, TranslationIsCutToTheLongestButTheLookbackIsNot) {
    ScriptedCamera camera;
    camera.zoom = [](double) { return 1.0; };
    // 100 units over the exposure, direction (0.6, -0.8) after the sign flip.
    camera.focal = [](double ms) { return QPointF(960 - 3 * ms, 540 + 4 * ms); };
    // In 20 ms the focal point moves (-60, 80), which flips to (60, -80) with length 100 and is
    // cut to length 64, giving (38.4, -51.2). The lookback spans 40 ms, so its translation is
    // (120, -160), kept at its full length of 200.
    const auto signal = SceneMotionBlurController::compute(20ms, 100ms, camera.sampler(), 40ms, 64);
    EXPECT_NEAR(signal.translation().x(), 0.6 * 64, 1e-9);
    EXPECT_NEAR(signal.translation().y(), -0.8 * 64, 1e-9);
    EXPECT_NEAR(signal.lookbackTranslation().x(), 120, 1e-9);
    EXPECT_NEAR(signal.lookbackTranslation().y(), -160, 1e-9);
    EXPECT_TRUE(signal.hasMotion());
}

TEST(SceneMotionBlurController, LookbackAloneGivesZoomAndHomography) {
    ScriptedCamera camera;
    camera.zoom = [](double ms) { return 1.0 + ms / 100.0; };  // 2.0 at 100 ms, 1.8 at 80 ms
    // An exposure of 0 leaves no translation, while the 20 ms lookback still compares the zooms:
    // (2.0 - 1.8) / 2.0 = 0.1.
    const auto signal = SceneMotionBlurController::compute(0ms, 100ms, camera.sampler(), 20ms, 64);
    EXPECT_EQ(signal.translation(), QPointF(0, 0));
    EXPECT_NEAR(signal.zoomDelta(), 0.1, 1e-12);
    EXPECT_EQ(signal.lookbackZoomDelta(), signal.zoomDelta());
    ASSERT_TRUE(signal.projective().has_value());
    // Zooming from 2.0 to 1.8 about the centre: scale 0.9 about (960, 540).
    const auto& v = signal.projective()->values();
    // The homography leads from the frame's view back to the earlier one, hence 0.9 and not its
    // inverse. Keeping the centre in place takes an offset of 960 - 0.9 * 960 = 96, and likewise
    // 54 in y.
    EXPECT_NEAR(v[0], 0.9, 1e-6);
    EXPECT_NEAR(v[2], 960 * 0.1, 1e-3);
    EXPECT_NEAR(v[5], 540 * 0.1, 1e-3);
    EXPECT_TRUE(signal.hasMotion());
    // A zoom of 0 at the frame gives no zoom delta.
    ScriptedCamera flat;
    // The frame at 100 ms gets zoom 0 and the lookback at 80 ms gets 1.0. The change is relative
    // to the frame's zoom, so this would be a division by zero.
    flat.zoom = [](double ms) { return ms >= 100 ? 0.0 : 1.0; };
    EXPECT_EQ(SceneMotionBlurController::compute(0ms, 100ms, flat.sampler(), 20ms, 64).zoomDelta(), 0.0);
}

TEST(SceneProjectiveTransform, BetweenCamerasAndSingularCameras) {
    QMatrix4x4 tilt;
    tilt.rotate(8, 0, 1, 0);
    QMatrix4x4 perspective;
    perspective(3, 2) = -1.0f / 1700.0f;
    // Read from the right: zoom, then turn about the y axis, then the perspective row that makes w
    // depend on depth. The result is a true homography, which a mere zoom or shift would not
    // exercise.
    const QMatrix4x4 a = perspective * tilt * zoomMatrix(1.5);
    const QMatrix4x4 b = zoomMatrix(1.2, {30, -10});
    const auto h = SceneProjectiveTransform::between(a, kCentre, b);
    // A point of the plane seen through A lands, through the homography, where B shows it.
    const QPointF plane(700, 300);
    // Applies the matrix about the canvas centre to a point at depth 0 and divides by w,
    // independently of the class under test.
    auto project = [](const QMatrix4x4& m, QPointF p) {
        QMatrix4x4 about;
        about.translate(float(kCentre.x()), float(kCentre.y()));
        about *= m;
        about.translate(float(-kCentre.x()), float(-kCentre.y()));
        const QVector4D v = about * QVector4D(float(p.x()), float(p.y()), 0, 1);
        return QPointF(v.x() / v.w(), v.y() / v.w());
    };
    const QPointF seenA = project(a, plane), seenB = project(b, plane);
    const auto& m = h.values();
    // The nine values are row-major, so the last three give the divisor. The comparison allows
    // 0.01 because the camera matrices hold single-precision floats.
    const double w = m[6] * seenA.x() + m[7] * seenA.y() + m[8];
    EXPECT_NEAR((m[0] * seenA.x() + m[1] * seenA.y() + m[2]) / w, seenB.x(), 1e-2);
    EXPECT_NEAR((m[3] * seenA.x() + m[4] * seenA.y() + m[5]) / w, seenB.y(), 1e-2);
    EXPECT_FALSE(h.isIdentity());

    // A zoom of 0 flattens the scene to a point, so this camera has no inverse to map back
    // through. The identity stands in, and a signal made from it reports no motion.
    const auto singular = SceneProjectiveTransform::between(zoomMatrix(0.0), kCentre, b);
    EXPECT_EQ(singular, SceneProjectiveTransform::identity());
    const SceneMotionBlurSignal withSingular(0, {0, 0}, singular, 0, {0, 0});
    EXPECT_FALSE(withSingular.hasMotion());
    // The tolerance for the identity lies between these two deviations, so rounding noise does not
    // count as movement.
    EXPECT_TRUE(SceneProjectiveTransform({1 + 5e-9, 0, 0, 0, 1, 0, 0, 0, 1}).isIdentity());
    EXPECT_FALSE(SceneProjectiveTransform({1 + 5e-8, 0, 0, 0, 1, 0, 0, 0, 1}).isIdentity());
}

TEST(SceneMotionBlurSignal, HasMotionThresholds) {
    const struct {
        SceneMotionBlurSignal signal;
        bool moving;
    } cases[] = {
        {{4e-5, {0, 0}, std::nullopt, 0.5, {100, 0}}, false},  // lookback fields take no part
        {{6e-5, {0, 0}, std::nullopt, 0, {0, 0}}, true},
        {{-6e-5, {0, 0}, std::nullopt, 0, {0, 0}}, true},
        {{0, {0.006, 0.007}, std::nullopt, 0, {0, 0}}, false},
        {{0, {0.008, 0.007}, std::nullopt, 0, {0, 0}}, true},
        {{0, {0, 0}, SceneProjectiveTransform({1, 0, 0.5, 0, 1, 0, 0, 0, 1}), 0, {0, 0}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.signal.hasMotion(), c.moving);
}

TEST(MotionBlurSamples, CountsStepsAndWeights) {
    // A length of 3 gives round(1.5) + 1 = 3 samples, which leaves two steps of 1.5 against the
    // movement. The weights rise in equal parts to 1.
    const auto three = computeMotionBlurSamples({3, 0});
    EXPECT_EQ(three.count, 3);
    EXPECT_EQ(three.step, QPointF(-1.5, 0));
    ASSERT_EQ(three.weights.size(), 3u);
    EXPECT_DOUBLE_EQ(three.weights[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(three.weights[1], 2.0 / 3);
    EXPECT_DOUBLE_EQ(three.weights[2], 1.0);
    // round(50) + 1 would be 51, so the count is capped at 40 and the step stretches to 100 / 39
    // to cover the whole length.
    EXPECT_EQ(computeMotionBlurSamples({0, 100}).count, 40);
    EXPECT_EQ(computeMotionBlurSamples({0, 100}).step, QPointF(0, -100.0 / 39));
    // A single sample would blur nothing, so the result is the empty default, the same as for no
    // movement.
    EXPECT_EQ(computeMotionBlurSamples({0.9, 0}), MotionBlurSamples{});  // round(0.45) + 1 = 1
    EXPECT_EQ(computeMotionBlurSamples({0, 0}), MotionBlurSamples{});
    EXPECT_EQ(computeMotionBlurSamples({1, 0}).count, 2);  // round(0.5) = 1, halves away from zero
}

TEST(MotionBlurTuning, DefaultsAndCopyWith) {
    const MotionBlurTuning t;
    EXPECT_EQ(t.maxExposureMs(), 50.0);
    EXPECT_EQ(t.velocityLookbackMs(), 16.667);
    // Fields left out of the override keep their values, as the unchanged trail length below
    // shows.
    const auto longer = t.copyWith({.maxExposureMs = 25.0, .postIdleThresholdMs = 90.0});
    EXPECT_EQ(longer.maxExposureMs(), 25.0);
    EXPECT_EQ(longer.postIdleThresholdMs(), 90.0);
    EXPECT_EQ(longer.maxTrailPx(), 150.0);
    EXPECT_NE(longer, t);
    EXPECT_EQ(t.copyWith({}), t);
}

TEST(PaintSceneMotionBlur, UniformsInOrderWithRenderScale) {
    const SceneMotionBlurSignal signal(0.1, {3, -4}, SceneProjectiveTransform({2, 0, 5, 0, 2, 6, 0, 0, 1}), 0.2, {7, 8});
    const auto u = sceneMotionBlurUniforms(21, signal, QSizeF(100, 50), 2.0);
    // Size, centre and both translations are multiplied by the render scale: 3 becomes 6 and 7
    // becomes 14. The homography goes in unscaled, with its offsets 5 and 6 still in canvas units,
    // and the last slot passes the scale along.
    const SceneMotionBlurProgram::Uniforms expected{200, 100, 100, 50, 0.1f, 21, 6, -8, 1, 2, 0, 5, 0, 2, 6, 0, 0, 1,
                                                    0.2f, 14, 16, 2};
    EXPECT_EQ(u, expected);
    // A render scale of 0 counts as 1; no homography sends the identity with flag 0.
    const auto flat = sceneMotionBlurUniforms(9, SceneMotionBlurSignal(0, {1, 1}, std::nullopt, 0, {0, 0}), QSizeF(100, 50), 0);
    EXPECT_EQ(flat[0], 100);
    EXPECT_EQ(flat[6], 1);
    EXPECT_EQ(flat[8], 0);
    EXPECT_EQ(flat[9], 1);
    EXPECT_EQ(flat[13], 1);
    EXPECT_EQ(flat[21], 1);
}

TEST(PaintSceneMotionBlur, FillsTheCanvasAtTheRenderScale) {
    QImage scene(40, 20, QImage::Format_ARGB32_Premultiplied);
    scene.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the scene is no longer being painted on
    // when it serves as a source.
    QPainter(&scene).fillRect(18, 0, 4, 20, Qt::white);
    QImage canvas(20, 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        const auto program = std::make_shared<const SceneMotionBlurProgram>();
        // 10 canvas units of pan at scale 2: 20 scene pixels, smearing the bar (canvas 9..11)
        // 10 units to the left.
        paintSceneMotionBlur(p, scene, program, 21, SceneMotionBlurSignal(0, {10, 0}, std::nullopt, 0, {0, 0}),
                             QSizeF(20, 10), 2.0);
    }
    // Each pixel gathers from itself up to 10 units to its right. Pixel 12 looks at 12 to 22 and
    // misses the bar, while pixel 1 reaches it only at the old, weakly weighted end and pixel 8
    // meets it almost at once.
    EXPECT_EQ(qRed(canvas.pixel(12, 5)), 0);
    EXPECT_GT(qRed(canvas.pixel(10, 5)), 20);
    EXPECT_GT(qRed(canvas.pixel(1, 5)), 10);
    EXPECT_GT(qRed(canvas.pixel(8, 5)), qRed(canvas.pixel(1, 5)) + 20);  // the older end fades
}

TEST(PaintSceneMotionBlur, DrawingStraightIntoTheCanvasMatchesThePaintedFill) {
    // Where the painter would only blend the program's pixels one to one, they go straight
    // into the canvas; a clip makes the painter do the same fill itself.
    QImage scene(120, 80, QImage::Format_ARGB32_Premultiplied);
    scene.fill(Qt::transparent);
    {
        QPainter p(&scene);
        p.fillRect(20, 10, 70, 50, QColor(230, 240, 250));
        p.fillRect(40, 20, 8, 30, QColor(200, 30, 60));
    }
    const auto program = std::make_shared<const SceneMotionBlurProgram>();
    const SceneMotionBlurSignal signal(0.05, {9, -4}, std::nullopt, 0.05, {9, -4});
    const struct {
        const char* name;
        double devicePixelRatio;
        QPoint offset;
    } cases[] = {{"plain", 1.0, {0, 0}},
                 {"translated", 1.0, {7, -3}},
                 {"high density", 2.0, {0, 0}},
                 {"high density, translated", 2.0, {3, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paint = [&](bool clipped) {
            QImage canvas(140, 90, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(qRgb(20, 60, 110));
            canvas.setDevicePixelRatio(c.devicePixelRatio);
            QPainter p(&canvas);
            // The clip is far larger than the canvas and cuts nothing. It only changes the route
            // the drawing takes.
            if (clipped) p.setClipRect(QRect(-500, -500, 2000, 2000));
            p.translate(c.offset);
            const double scale = c.devicePixelRatio;
            // Dividing the size by the scale keeps the fill at 120 x 80 device pixels in every
            // case, one for each scene pixel.
            paintSceneMotionBlur(p, scene, program, 21, signal, QSizeF(120 / scale, 80 / scale), scale);
            // Painting must end before the image is returned, since the painter still refers to
            // it.
            p.end();
            return canvas;
        };
        const QImage direct = paint(false), painted = paint(true);
        int worst = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x)
                for (int ch = 0; ch < 32; ch += 8)
                    worst = std::max(worst, std::abs(int((direct.pixel(x, y) >> ch) & 0xff) -
                                                     int((painted.pixel(x, y) >> ch) & 0xff)));
        EXPECT_LE(worst, 1);
        // Without this check two canvases left untouched would agree perfectly. The pixel falls
        // inside the light rectangle for every offset used.
        EXPECT_NE(direct.pixel(60, 30), qRgb(20, 60, 110));  // something was drawn
    }
}

TEST(SceneMotionBlurPainter, RepaintsWhenAnInputDiffers) {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    const auto program = std::make_shared<const SceneMotionBlurProgram>();
    const SceneMotionBlurSignal signal(0.1, {1, 2}, std::nullopt, 0.1, {3, 4});
    const SceneMotionBlurPainter base(image, program, signal, 21, 2.0);
    EXPECT_FALSE(SceneMotionBlurPainter(image, program, signal, 21, 2.0).shouldRepaint(base));
    // The copy has equal pixels but is a different image, so the comparison goes by identity and
    // not by content. The same holds for the new program in the next check.
    EXPECT_TRUE(SceneMotionBlurPainter(image.copy(), program, signal, 21, 2.0).shouldRepaint(base));
    EXPECT_TRUE(SceneMotionBlurPainter(image, std::make_shared<const SceneMotionBlurProgram>(), signal, 21, 2.0)
                    .shouldRepaint(base));
    // Only the lookback translation differs. hasMotion() ignores that field, but a repaint must
    // not.
    EXPECT_TRUE(SceneMotionBlurPainter(image, program, SceneMotionBlurSignal(0.1, {1, 2}, std::nullopt, 0.1, {3, 5}), 21, 2.0)
                    .shouldRepaint(base));
    EXPECT_TRUE(SceneMotionBlurPainter(image, program, signal, 20, 2.0).shouldRepaint(base));
    EXPECT_TRUE(SceneMotionBlurPainter(image, program, signal, 21, 1.0).shouldRepaint(base));
}

namespace {

QCoro::Task<SceneMotionBlurProgramPtr> onlyFallbackLoads(QString key, std::vector<QString>* keys) {
    // Noted before the check, so that failed attempts appear in the list too.
    keys->push_back(key);
    if (key != SceneMotionBlurShader::kFallbackAssetKey) throw FragmentProgramLoadException(key);
    co_return std::make_shared<const SceneMotionBlurProgram>();
}

// The co_return is never reached, but it makes this a coroutine: the exception is then stored in
// the task and comes out when it is awaited, not at the call.
QCoro::Task<SceneMotionBlurProgramPtr> nothingLoads(QString key) { throw FragmentProgramLoadException(key); co_return SceneMotionBlurProgramPtr(); }

}  // namespace

TEST(SceneMotionBlurShader, LoadsOnceFallsBackAndReportsFailure) {
    std::vector<QString> keys;
    // The loader refers to the local list of keys, so it must be replaced before the test ends.
    SceneMotionBlurShader::setLoaderForTesting([&keys](QString key) { return onlyFallbackLoads(key, &keys); });
    const auto first = quorvane::testing::runTask(SceneMotionBlurShader::ensureLoaded());
    const auto second = quorvane::testing::runTask(SceneMotionBlurShader::ensureLoaded());
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(SceneMotionBlurShader::loaded(), first);
    // The main key is tried first and the fallback after its failure. Two entries for two calls
    // prove that the second call reused the loaded program.
    EXPECT_EQ(keys, (std::vector<QString>{SceneMotionBlurShader::kAssetKey, SceneMotionBlurShader::kFallbackAssetKey}));

    // Setting a loader must also drop the program loaded before, or the next call would return it
    // instead of throwing.
    SceneMotionBlurShader::setLoaderForTesting(nothingLoads);
    EXPECT_THROW(quorvane::testing::runTask(SceneMotionBlurShader::ensureLoaded()), FragmentProgramLoadException);
    EXPECT_EQ(SceneMotionBlurShader::loaded(), nullptr);

    // An empty function brings back the normal loading, which also leaves the shared state usable
    // for other tests.
    SceneMotionBlurShader::setLoaderForTesting({});
    EXPECT_NE(quorvane::testing::runTask(SceneMotionBlurShader::ensureLoaded()), nullptr);
}

TEST(AccumulationScenePainter, AddsSubFramesInsideTheOpaqueScene) {
    QImage scene(20, 10, QImage::Format_ARGB32_Premultiplied);
    scene.fill(Qt::transparent);
    QPainter(&scene).fillRect(0, 0, 10, 10, Qt::white);
    QMatrix4x4 shifted;
    shifted.translate(4, 0);
    QImage canvas(20, 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        // Two sub-frames weigh 1/2 each. The white area covers x 0 to 10 in the first and 4 to 14
        // in the second, so they overlap from 4 to 10.
        AccumulationScenePainter(scene, {QMatrix4x4(), shifted}).paint(p, QSizeF(20, 10));
        AccumulationScenePainter(scene, {}).paint(p, QSizeF(20, 10));  // draws nothing
    }
    EXPECT_NEAR(qRed(canvas.pixel(6, 5)), 255, 1);  // both copies
    EXPECT_NEAR(qRed(canvas.pixel(2, 5)), 128, 1);  // one copy at 1/2
    EXPECT_EQ(qRed(canvas.pixel(12, 5)), 0);        // the shifted copy outside the scene is cut
}
