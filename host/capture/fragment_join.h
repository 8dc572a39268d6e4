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

// The title the encoder gives each sound track of a fragmented movie: room in the track's
// header (ffmpeg reads no title there) that finishInPlace fills in afterwards.
QString primingNoteRoom();

// Makes a fragmented movie with sound, as the encoder left it, read as the same movie
// joined whole by ffmpeg reads, without rewriting it: its bytes are written over in place,
// nothing moves.
// - FFmpeg's reader applies a fragmented movie's edit lists only in part: it places the sound
//   by them but does not skip the sound encoder's priming, so the sound, and with it the
//   movie, starts at the priming, before the first picture; players start there and show
//   every picture that much late. The gapless-playback note ("iTunSMPB": the priming in
//   samples), written into the room the encoder kept in each sound track (primingNoteRoom),
//   has it skip the priming: the movie starts at its first picture.
// - The encoder ends its sound a few packets after the last picture: the movie ends where
//   its last picture does (`pictureMicros` from its zero), keeping whole the sound packet
//   running over that instant, as the join keeps it. The packets after it are left out of
//   their track runs (their counts lowered; their bytes stay, read by nobody).
// Done again, it changes nothing. Empty when done; else why not, the movie untouched.
QString finishInPlace(const QString& path, std::int64_t pictureMicros);

}  // namespace host
