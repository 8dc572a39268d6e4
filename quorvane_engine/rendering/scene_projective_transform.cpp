/*
 * Builds the 3 x 3 map between two camera views by reducing each 4 x 4 transform to its action on
 * the z = 0 plane, then chaining one with the inverse of the other.
 */
#include "quorvane_engine/rendering/scene_projective_transform.h"

#include <cmath>

#include "quorvane_engine/effects/homography.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

using M3 = std::array<double, 9>;

// QMatrix4x4 multiplies on the right, so a point is first shifted by -c, then transformed by m,
// then shifted back.
M3 planeHomography(const QMatrix4x4& m, const QPointF& c) {
    QMatrix4x4 moved;
    moved.translate(float(c.x()), float(c.y()));
    moved *= m;
    moved.translate(float(-c.x()), float(-c.y()));
    // Index 2 is depth: its column would only multiply z = 0, and its row only yields an output
    // depth.
    constexpr int keep[3] = {0, 1, 3};
    M3 h{};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) h[std::size_t(r * 3 + col)] = moved(keep[r], keep[col]);
    return h;
}

}  // namespace

SceneProjectiveTransform SceneProjectiveTransform::between(const QMatrix4x4& a, const QPointF& canvasCenter,
                                                           const QMatrix4x4& b) {
    const auto inverse = Homography{planeHomography(a, canvasCenter)}.inverse(1e-12);
    if (!inverse) return identity();
    // The right-hand factor acts first: from A's view back to the plane, then into B's.
    return SceneProjectiveTransform((Homography{planeHomography(b, canvasCenter)} * *inverse).m);
}

bool SceneProjectiveTransform::isIdentity() const {
    for (std::size_t i = 0; i < 9; ++i)
        if (!(std::abs(values_[i] - kIdentity[i]) <= 1e-8)) return false;
    return true;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::SceneProjectiveTransform>::operator()(
    const quorvane::SceneProjectiveTransform& t) const noexcept {
    const auto& v = t.values();
    return quorvane::hashValues(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
