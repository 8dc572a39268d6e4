/*
 * Runs helper programs as coroutines and builds the list entries and arguments with which ffmpeg
 * joins recorded segments by copying their streams. The text of concatEntry() calls, put together,
 * is the list. PreparedJoin starts its ffmpeg in the constructor and hands it that list in run(),
 * which serves once because it closes the process's input. Both ways of running report failure
 * through ProgramRun, with ok false and the reason in err.
 */
#include "host/capture/capture_join.h"

#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace host {

QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments, int timeoutSeconds) {
    QProcess process;
    auto p = qCoro(process);
    if (!co_await p.start(program, arguments)) {
        co_return ProgramRun{false, {}, process.errorString()};
    }
    if (!co_await p.waitForFinished(std::chrono::seconds(timeoutSeconds))) {
        // The kill is followed by a short wait so that the process is reaped before the local
        // QProcess is destroyed.
        process.kill();
        process.waitForFinished(1000);
        co_return ProgramRun{false, {}, QStringLiteral("%1 did not finish").arg(program)};
    }
    co_return ProgramRun{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                         QString::fromUtf8(process.readAllStandardOutput()),
                         QString::fromUtf8(process.readAllStandardError())};
}

QString concatEntry(const QString& path, std::optional<std::int64_t> micros,
                    std::optional<std::int64_t> outpointMicros) {
    QString escaped = QFileInfo(path).absoluteFilePath();
    // Inside single quotes a quote cannot be escaped, so each one closes the string, adds an
    // escaped quote and opens it again: it's.mov becomes 'it'\''s.mov'.
    escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
    QString entry = QStringLiteral("file '%1'\n").arg(escaped);
    if (micros) {
        const auto seconds = [](std::int64_t m) { return QString::number(static_cast<double>(m) / 1e6, 'f', 6); };
        // Microseconds are written as seconds with six decimals, so none are lost: 2500000 with an
        // outpoint of 2480000 gives "duration 2.500000" and "outpoint 2.480000".
        entry += QStringLiteral("duration %1\noutpoint %2\n").arg(seconds(*micros), seconds(outpointMicros.value_or(*micros)));
    }
    return entry;
}

QStringList joinArguments(const QString& list, const QString& output, std::int64_t primingMicros,
                          const QStringList& outputOptions) {
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                  QStringLiteral("-f"),           QStringLiteral("concat"),  QStringLiteral("-safe"),
                  QStringLiteral("0"),            QStringLiteral("-i"),      list,
                  QStringLiteral("-map"),         QStringLiteral("0"),       QStringLiteral("-c"),
                  QStringLiteral("copy")};
    if (primingMicros > 0) {
        // The offset is negative, to move the output earlier: a priming of 21333 µs gives
        // -0.021333.
        a << QStringLiteral("-output_ts_offset")
          << QString::number(-static_cast<double>(primingMicros) / 1e6, 'f', 6);
    }
    a << outputOptions << output;
    return a;
}

PreparedJoin::PreparedJoin(const QString& ffmpeg, const QString& output, std::int64_t primingMicros,
                           const QStringList& outputOptions)
    : process_(std::make_unique<QProcess>()), primingMicros_(primingMicros) {
    // The list comes through a file name (standard input's): concat entries are read as
    // paths then, where through "pipe:" they would be read as URLs of that protocol.
    process_->start(ffmpeg, joinArguments(QStringLiteral("/dev/stdin"), output, primingMicros, outputOptions));
}

PreparedJoin::~PreparedJoin() {
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

QCoro::Task<ProgramRun> PreparedJoin::run(QString list, int timeoutSeconds) {
    QProcess& process = *process_;
    auto p = qCoro(process);
    // The constructor does not wait for the start, so the process may still be starting here. A
    // start that failed leaves it not running, which the next check reports.
    if (process.state() == QProcess::Starting) {
        co_await p.waitForStarted(std::chrono::seconds(timeoutSeconds));
    }
    if (process.state() != QProcess::Running) {
        co_return ProgramRun{false, {}, process.errorString()};
    }
    process.write(list.toUtf8());
    // ffmpeg reads the list up to the end of its input, so the join begins only once this channel
    // is closed.
    process.closeWriteChannel();
    if (!co_await p.waitForFinished(std::chrono::seconds(timeoutSeconds))) {
        process.kill();
        process.waitForFinished(1000);
        co_return ProgramRun{false, {}, QStringLiteral("the join did not finish")};
    }
    co_return ProgramRun{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                         QString::fromUtf8(process.readAllStandardOutput()),
                         QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace host
