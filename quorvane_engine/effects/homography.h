#pragma once

#include <QPointF>

#include <array>
#include <optional>

namespace quorvane {

// A plane projective map, 3 x 3 in row order, acting on column vectors (x, y, 1).
struct Homography {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Homography identity() { return {}; }
    static Homography translation(double dx, double dy) { return {{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }
    static Homography scale(double sx, double sy) { return {{sx, 0, 0, 0, sy, 0, 0, 0, 1}}; }

    double operator[](std::size_t i) const { return m[i]; }
    // No perspective row: the map is affine and needs no division per point.
    bool isAffine() const { return m[6] == 0 && m[7] == 0; }
    bool isFinite() const;

    // (this ∘ other): other applies first.
    Homography operator*(const Homography& other) const;
    Homography scaled(double k) const;
    double determinant() const;
    // Through the adjugate; nothing when |determinant| is below `epsilon`.
    std::optional<Homography> inverse(double epsilon = 1e-12) const;

    // The image of (x, y); points the map sends to infinity stay where they are.
    QPointF map(double x, double y) const {
        if (isAffine() && m[8] == 1.0) return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
        return mapProjective(x, y);
    }
    QPointF map(QPointF p) const { return map(p.x(), p.y()); }

    // The principal square root: R with R ∘ R = this as a projective map. Nothing when the
    // map has no real root near it (a flip, a half turn, a vanishing determinant). Best
    // conditioned for maps near the identity in coordinates of about unit size.
    std::optional<Homography> squareRoot() const;

    QPointF mapProjective(double x, double y) const;

    // Largest difference of the nine values.
    double distance(const Homography& other) const;
};

}  // namespace quorvane
