#pragma once

#include <QString>

#include <vector>

namespace quorvane::testing {

// The packet times of one stream of a movie ("v:0", "a:0"), in seconds, sorted (B-frames
// come out of order); empty when ffprobe cannot read it.
std::vector<double> packetTimes(const QString& movie, const QString& stream = QStringLiteral("v:0"));

}  // namespace quorvane::testing
