/*
 * Runs ffprobe on one stream, reads one time from each line of its CSV output and sorts the
 * results.
 */
#include "test_support/media_probe.h"

#include <QByteArray>
#include <QProcess>

#include <algorithm>

namespace quorvane::testing {

std::vector<double> packetTimes(const QString& movie, const QString& stream) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        stream, QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie});
    std::vector<double> times;
    // Also false when ffprobe cannot be started; either way the list is returned empty.
    if (!p.waitForFinished(60'000)) return times;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        bool ok = false;
        // Only the first field counts, and a line that is no number, such as "N/A" or the blank
        // last one, is skipped.
        const double t = line.split(',').value(0).trimmed().toDouble(&ok);
        if (ok) times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace quorvane::testing
