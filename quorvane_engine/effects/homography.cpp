/*
 * Multiplies, inverts, applies and takes square roots of 3 x 3 projective maps. Multiplying all
 * nine values by one nonzero factor leaves the map the same, and the square root relies on this to
 * normalise its input before iterating. Degenerate input gives an empty optional from the inverse
 * and the root, while mapping a point returns it unchanged.
 */
#include "quorvane_engine/effects/homography.h"

#include <cmath>

namespace quorvane {

bool Homography::isFinite() const {
    for (double v : m)
        if (!std::isfinite(v)) return false;
    return true;
}

// translation(5, 0) * scale(2, 2) sends x = 1 to 7: doubled first, then moved.
Homography Homography::operator*(const Homography& o) const {
    Homography r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[std::size_t(i * 3 + k)] * o.m[std::size_t(k * 3 + j)];
            r.m[std::size_t(i * 3 + j)] = s;
        }
    return r;
}

Homography Homography::scaled(double k) const {
    Homography r = *this;
    for (double& v : r.m) v *= k;
    return r;
}

double Homography::determinant() const {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::optional<Homography> Homography::inverse(double epsilon) const {
    const auto& [a, b, c, d, e, f, g, h, i] = m;
    const Homography adj{{e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g, c * d - a * f,
                          d * h - e * g, b * g - a * h, a * e - b * d}};
    // Expands along the first row, reusing the adjugate's first column.
    const double det = a * adj.m[0] + b * adj.m[3] + c * adj.m[6];
    // Written as a negation so that a NaN determinant is refused too.
    if (!(std::abs(det) >= epsilon)) return std::nullopt;
    return adj.scaled(1.0 / det);
}

QPointF Homography::mapProjective(double x, double y) const {
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(std::abs(w) > 1e-12)) return {x, y};
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

std::optional<Homography> Homography::squareRoot() const {
    // Scaled to determinant 1 (the map is the same), then the Denman–Beavers iteration, which
    // converges quadratically to the principal root when no eigenvalue is real and negative.
    const double det = determinant();
    if (!(det > 0) || !std::isfinite(det)) return std::nullopt;
    // Scaling by k multiplies a 3 x 3 determinant by k cubed, hence the cube root: a determinant
    // of 8 scales by 0.5.
    const Homography a = scaled(1.0 / std::cbrt(det));
    Homography y = a, z = identity();
    for (int iteration = 0; iteration < 60; ++iteration) {
        // Both inverses come from the old pair, before either matrix changes; y tends to the root
        // and z to its inverse.
        const auto yi = y.inverse(1e-300), zi = z.inverse(1e-300);
        if (!yi || !zi) return std::nullopt;
        Homography ny, nz;
        for (std::size_t k = 0; k < 9; ++k) {
            ny.m[k] = 0.5 * (y.m[k] + zi->m[k]);
            nz.m[k] = 0.5 * (z.m[k] + yi->m[k]);
        }
        const double change = ny.distance(y);
        y = ny, z = nz;
        if (!y.isFinite()) return std::nullopt;
        // The tolerance grows with the translation terms, whose rounding error grows with their
        // size.
        if (change <= 1e-15 * (1.0 + std::abs(y.m[2]) + std::abs(y.m[5]))) break;
    }
    // Accept only a real root: its square must give back the map.
    if ((y * y).distance(a) > 1e-9 * (1.0 + std::abs(a.m[2]) + std::abs(a.m[5]))) return std::nullopt;
    return y;
}

double Homography::distance(const Homography& other) const {
    double worst = 0;
    for (std::size_t k = 0; k < 9; ++k) worst = std::max(worst, std::abs(m[k] - other.m[k]));
    return worst;
}

}  // namespace quorvane
