#pragma once

#include <QMatrix4x4>
#include <QPointF>

#include <array>
#include <cstddef>

namespace quorvane {

// A 3 x 3 plane homography in row order.
class SceneProjectiveTransform {
public:
    using Values = std::array<double, 9>;

    SceneProjectiveTransform() : values_(kIdentity) {}
    explicit SceneProjectiveTransform(const Values& values) : values_(values) {}

    static SceneProjectiveTransform identity() { return {}; }

    // The homography taking camera A's view of the plane to camera B's. Both 4 x 4 transforms
    // apply about `canvasCenter`; the depth row and column are dropped. A singular A gives
    // the identity.
    static SceneProjectiveTransform between(const QMatrix4x4& a, const QPointF& canvasCenter, const QMatrix4x4& b);

    const Values& values() const { return values_; }
    bool isIdentity() const;

    bool operator==(const SceneProjectiveTransform& other) const { return values_ == other.values_; }

private:
    static constexpr Values kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Values values_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::SceneProjectiveTransform> {
    std::size_t operator()(const quorvane::SceneProjectiveTransform& t) const noexcept;
};
