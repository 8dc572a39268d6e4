#include "quorvane_engine/rendering/scene_projective_transform.h"

#include <cmath>

#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

using M3 = std::array<double, 9>;

M3 planeHomography(const QMatrix4x4& m, const QPointF& c) {
    QMatrix4x4 moved;
    moved.translate(float(c.x()), float(c.y()));
    moved *= m;
    moved.translate(float(-c.x()), float(-c.y()));
    constexpr int keep[3] = {0, 1, 3};
    M3 h{};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) h[std::size_t(r * 3 + col)] = moved(keep[r], keep[col]);
    return h;
}

M3 multiply(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[std::size_t(i * 3 + k)] * b[std::size_t(k * 3 + j)];
            r[std::size_t(i * 3 + j)] = s;
        }
    return r;
}

}  // namespace

SceneProjectiveTransform SceneProjectiveTransform::between(const QMatrix4x4& a, const QPointF& canvasCenter,
                                                           const QMatrix4x4& b) {
    const M3 ha = planeHomography(a, canvasCenter);
    const M3 hb = planeHomography(b, canvasCenter);
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = ha;
    const M3 adj{m4 * m8 - m5 * m7, m2 * m7 - m1 * m8, m1 * m5 - m2 * m4,
                 m5 * m6 - m3 * m8, m0 * m8 - m2 * m6, m2 * m3 - m0 * m5,
                 m3 * m7 - m4 * m6, m1 * m6 - m0 * m7, m0 * m4 - m1 * m3};
    const double det = m0 * adj[0] + m1 * adj[3] + m2 * adj[6];
    if (!(std::abs(det) >= 1e-12)) return identity();
    M3 inverse{};
    for (std::size_t i = 0; i < 9; ++i) inverse[i] = adj[i] / det;
    return SceneProjectiveTransform(multiply(hb, inverse));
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
