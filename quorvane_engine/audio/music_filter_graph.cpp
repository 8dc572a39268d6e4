/*
 * Writes the ffmpeg filter text that turns the music input into the [music] pad. Two filter lists
 * come first: source cuts out the used part, placement gives it length, volume, fades and
 * position. They are joined either around a set of crossfaded copies or in one straight chain.
 * With ducking, that result goes to [music_raw], and a last stage lowers it under a voice stream
 * built from the clips' microphone audio.
 */
#include "quorvane_engine/audio/music_filter_graph.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

namespace {

constexpr double kSampleRate = 48000.0;
// Longer fills fall back to ffmpeg's endless loop, which keeps the graph small.
constexpr int kMaxLoopCopies = 64;

QString fixed(double seconds) { return QString::number(seconds, 'f', 6); }
std::int64_t samples(double seconds) { return roundHalfAwayFromZero(seconds * kSampleRate); }

}  // namespace

QString buildMusicGraph(const SourceOrderedClipList& clips, const std::vector<AudioStreamInfo>& streams,
                        const MusicTrack& track, double timelineSeconds, int musicInput) {
    const double T = timelineSeconds;
    const double L = track.length(T);
    const double S = track.trimStart();
    const double E = track.end();
    const double G = E - S;

    const QStringList source{QStringLiteral("aresample=48000"), QStringLiteral("aformat=channel_layouts=stereo"),
                             QStringLiteral("atrim=start=%1:end=%2").arg(fixed(S), fixed(E)),
                             QStringLiteral("asetpts=PTS-STARTPTS")};
    // Timestamps are rebuilt from the sample count, since the trim and fades below measure from
    // zero. The trim comes before the fades so that the fade-out ends where the music does.
    QStringList placement{QStringLiteral("asetpts=N/SR/TB"), QStringLiteral("atrim=duration=") + fixed(L),
                          QStringLiteral("volume=") + (track.muted() ? QStringLiteral("0") : fixed(track.volume()))};
    if (track.fadeIn() > 0) {
        placement << QStringLiteral("afade=t=in:d=") + fixed(std::clamp(track.fadeIn(), 0.0, L));
    }
    if (track.fadeOut() > 0) {
        // With L 10, a fade-out of 3 starts at 7; one of 15 is cut to 10 and starts at 0.
        placement << QStringLiteral("afade=t=out:st=%1:d=%2")
                         .arg(fixed(std::clamp(L - track.fadeOut(), 0.0, L)), fixed(std::clamp(track.fadeOut(), 0.0, L)));
    }
    // The delay follows the fades, whose times count from the start of the music. Padding and then
    // trimming to T gives the exact length whether the music ends early or runs past the timeline.
    placement << QStringLiteral("adelay=%1S:all=1").arg(samples(track.start())) << QStringLiteral("asetpts=N/SR/TB")
              << QStringLiteral("apad=whole_dur=") + fixed(T) << QStringLiteral("atrim=duration=") + fixed(T);

    const std::map<AudioRole, int> roles = inferAudioRoles(streams);
    const auto mic = roles.find(AudioRole::microphone);
    const bool ducking = track.duck() && mic != roles.end() && !clips.empty();
    const QString label = ducking ? QStringLiteral("music_raw") : QStringLiteral("music");
    const QString input = QStringLiteral("[%1:a:0]").arg(musicInput);

    QStringList statements;
    bool crossfaded = false;
    // Crossfading needs more than one sample missing after a single pass. The lower bound on G
    // keeps P positive, because X is at least 0.01.
    if (track.loop() && L > G + 1.0 / kSampleRate && G > 0.02) {
        const double X = std::clamp(0.1 * G, 0.01, 0.25);
        const double P = G - X;
        // N copies spaced P apart cover N * P + X seconds. G 10 and L 35 give X 0.25, P 9.75 and
        // ceil(34.75 / 9.75) = 4 copies, covering 39.25; placement trims the excess.
        const double copies = std::ceil((L - X) / P);
        if (copies <= kMaxLoopCopies) {
            crossfaded = true;
            const int N = int(copies);
            QString copyPads;
            QString fadePads;
            for (int i = 0; i < N; ++i) {
                copyPads += QStringLiteral("[music_loop_%1]").arg(i);
                fadePads += QStringLiteral("[music_xf_%1]").arg(i);
            }
            statements << input + source.join(QLatin1Char(',')) + QStringLiteral(",asplit=%1").arg(N) + copyPads;
            for (int i = 0; i < N; ++i) {
                QStringList chain;
                const std::int64_t delay = samples(i * P);
                chain << (delay < 1 ? QStringLiteral("asetpts=PTS-STARTPTS") : QStringLiteral("adelay=%1S:all=1").arg(delay));
                if (i > 0) {
                    // Copy i fades in over the same X seconds in which copy i - 1 fades out. The
                    // two linear gains add up to 1, which relies on amix running with normalize=0.
                    // The delay has put silence ahead of the copy, hence a fade time of i * P.
                    chain << QStringLiteral("afade=t=in:st=%1:d=%2:curve=tri").arg(fixed(i * P), fixed(X));
                }
                if (i < N - 1) {
                    chain << QStringLiteral("afade=t=out:st=%1:d=%2:curve=tri").arg(fixed((i + 1) * P), fixed(X));
                }
                statements << QStringLiteral("[music_loop_%1]").arg(i) + chain.join(QLatin1Char(',')) +
                                  QStringLiteral("[music_xf_%1]").arg(i);
            }
            statements << fadePads + QStringLiteral("amix=inputs=%1:normalize=0:dropout_transition=0[music_looped]").arg(N);
            statements << QStringLiteral("[music_looped]") + placement.join(QLatin1Char(',')) + QLatin1Char('[') + label +
                              QLatin1Char(']');
        }
    }
    if (!crossfaded) {
        QStringList chain = source;
        if (track.loop()) {
            // Endless by itself; the trim to L near the head of placement ends it.
            chain << QStringLiteral("aloop=loop=-1:size=%1").arg(samples(G));
        }
        chain << placement;
        statements << input + chain.join(QLatin1Char(',')) + QLatin1Char('[') + label + QLatin1Char(']');
    }

    if (ducking) {
        std::int64_t start = 0;
        for (const AudioStreamInfo& s : streams) {
            if (s.audioIndex() == mic->second) {
                start = s.startMicros();
                break;
            }
        }
        const QString pad = QStringLiteral("[1:a:%1]").arg(mic->second);
        QString pads;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            statements << buildSliceAudioChain(clips[i], int(i), QStringLiteral("duck"), clips[i].micGainPercent(),
                                               clips[i].micMuted(), pad, start);
            pads += QStringLiteral("[duck%1]").arg(i);
        }
        statements << pads + QStringLiteral("concat=n=%1:v=0:a=1[voice]").arg(clips.size());
        // The first input is compressed and the second just steers it, so the voice itself is not
        // heard in [music].
        statements << QStringLiteral(
            "[music_raw][voice]sidechaincompress=threshold=0.025:ratio=8:attack=20:release=400:makeup=1[music]");
    }
    return statements.join(QLatin1Char(';'));
}

}  // namespace quorvane
