#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace host {

// One stretch of a paused take as the join places it.
struct FragmentedPiece {
    QString path;
    std::int64_t startMicros = 0;  // where its zero goes in the joined movie
};

// Joins fragmented movies written by one encoder (the same tracks, the same sample
// descriptions, no edit lists: takes without sound) without remuxing them: the first is
// copied as it lies, and each later one's fragments are appended with their decode times
// moved to where it starts, their sequence numbers continued and their data offsets moved
// with them; a new random-access index closes the movie. Every picture keeps its bytes and
// its place, as ffmpeg's concat join gives them, at the cost of one copy in the kernel.
// Empty when `output` holds the joined movie; else why not (the pieces are untouched, and
// `output` may hold part of a movie).
QString joinFragmentedMovies(const std::vector<FragmentedPiece>& pieces, const QString& output);

}  // namespace host
