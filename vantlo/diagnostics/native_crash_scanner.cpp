/*
 * Passes on the crash reports in one folder that concern this program. A scan first clears
 * abandoned partial files, then lists the reports whose names the store does not know, newest
 * first, and gives the list to a worker. The worker turns each entry into one outcome and touches
 * neither store nor callback. After the await, outcomes are handed on and recorded in order, while
 * a file that may become readable later is left unrecorded, so the next scan meets it again.
 */
#include "vantlo/diagnostics/native_crash_scanner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace vantlo {

namespace {

struct Candidate {
    QString name;
    QString path;
    QDateTime modified;
};

// A skip is final, as its name gets recorded; later leaves no trace in the store. The report is
// filled only for Kind::report, which the scan relies on when it dereferences it.
struct Outcome {
    enum class Kind { skip, later, report } kind;
    QString name;
    std::optional<NativeCrashReport> report;
};

}  // namespace

// The writer's process id is the last number in the name: "a-12-34.ips.part" gives 34. Names
// without such a number are left alone.
void removeUnfinishedReports(const QString& folderPath) {
    const QDir folder(folderPath);
    static const QRegularExpression partName(QStringLiteral("^.+-(\\d+)\\.ips\\.part$"));
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.ips.part")}, QDir::Files)) {
        const auto match = partName.match(info.fileName());
        if (!match.hasMatch()) continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == ::getpid()) continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Zero must not reach
        // kill, where it would mean the caller's whole process group; digits too long for 64 bits
        // also convert to 0.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
        QFile::remove(info.filePath());
    }
}

namespace {

// Steps that read files: on a worker, with everything by value.
std::vector<Outcome> readCandidates(std::vector<Candidate> candidates, PiiScrubber scrubber, QString appFolder) {
    std::vector<Outcome> outcomes;
    for (size_t position = 0; position < candidates.size(); ++position) {
        const Candidate& candidate = candidates[position];
        // The list is sorted newest first, so with 60 new files positions 50 to 59 are recorded as
        // skipped without being opened.
        if (position >= static_cast<size_t>(NativeCrashScanner::maxFiles)) {
            outcomes.push_back({Outcome::Kind::skip, candidate.name, std::nullopt});
            continue;
        }
        QFile file(candidate.path);
        const qint64 size = QFileInfo(candidate.path).size();
        // The file can vanish between the listing and this point; nothing is recorded for it then.
        if (!QFileInfo::exists(candidate.path)) {
            outcomes.push_back({Outcome::Kind::later, candidate.name, std::nullopt});
            continue;
        }
        if (size > NativeCrashScanner::maxBytes) {
            outcomes.push_back({Outcome::Kind::skip, candidate.name, std::nullopt});
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            outcomes.push_back({Outcome::Kind::later, candidate.name, std::nullopt});
            continue;
        }
        // Never more than the limit, even when the file grew since its size was read.
        const QByteArray bytes = file.read(NativeCrashScanner::maxBytes + 1);
        // One byte beyond the limit was requested, so a file of exactly maxBytes passes and a
        // longer one shows itself here.
        if (bytes.size() > NativeCrashScanner::maxBytes) {
            outcomes.push_back({Outcome::Kind::skip, candidate.name, std::nullopt});
            continue;
        }
        // Decoded only as a test. Stateless makes a character cut off at the end of the data an
        // error, so a report still being written waits for a later scan.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(bytes));
        if (utf8.hasError()) {
            outcomes.push_back({Outcome::Kind::later, candidate.name, std::nullopt});
            continue;
        }
        auto report =
            parseCrashReport(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), scrubber, appFolder);
        // The braces are evaluated left to right, so the kind is chosen before the report is moved
        // away.
        outcomes.push_back({report ? Outcome::Kind::report : Outcome::Kind::skip, candidate.name, std::move(report)});
    }
    return outcomes;
}

}  // namespace

QString crashReportFolder(const QString& supportFolder) {
    return QDir(supportFolder).filePath(QStringLiteral("diagnostics/crash-reports"));
}

NativeCrashScanner::NativeCrashScanner(QString directory, std::shared_ptr<NativeCrashWatermarkStore> store,
                                       PiiScrubber scrubber, std::function<void(const NativeCrashReport&)> onReport,
                                       QString appFolder)
    : directory_(std::move(directory)),
      store_(std::move(store)),
      scrubber_(std::move(scrubber)),
      onReport_(std::move(onReport)),
      appFolder_(std::move(appFolder)) {}

const QSet<QString>& NativeCrashScanner::ownPrograms() {
    static const QSet<QString> programs{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"),
                                        QStringLiteral("whisper-cli")};
    return programs;
}

// The scanner must outlive the returned task, because the store and the callback are used after
// the await.
QCoro::Task<void> NativeCrashScanner::scan() {
    try {
        const QDir folder(directory_);
        if (!folder.exists()) co_return;
        removeUnfinishedReports(directory_);
        const QSet<QString> seen = store_->seenFiles();
        std::vector<Candidate> candidates;
        for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
            const QString name = info.fileName();
            if ((!name.endsWith(QLatin1String(".ips")) && !name.endsWith(QLatin1String(".crash"))) || seen.contains(name)) {
                continue;
            }
            QDateTime modified = info.lastModified().toUTC();
            // A file without a valid time sorts as the oldest, so it is among the first to fall
            // beyond maxFiles.
            if (!modified.isValid()) modified = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
            candidates.push_back({name, info.filePath(), modified});
        }
        // Newest first decides which files the worker opens; files with equal times keep their
        // listing order.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });

        // Awaited from a local: g++ 12 destroys temporaries of a co_await expression twice.
        QFuture<std::vector<Outcome>> reading =
            QtConcurrent::run(readCandidates, std::move(candidates), scrubber_, appFolder_);
        const std::vector<Outcome> outcomes = co_await reading;
        for (const Outcome& outcome : outcomes) {
            switch (outcome.kind) {
                case Outcome::Kind::later:
                    break;
                case Outcome::Kind::skip:
                    store_->record(outcome.name, std::nullopt, false);
                    break;
                case Outcome::Kind::report: {
                    const NativeCrashReport& report = *outcome.report;
                    // A match on either name or on the bundle location is enough.
                    const bool ours = ownPrograms().contains(report.process) ||
                                      report.process == applicationProcessName() || report.inAppBundle;
                    if (ours) {
                        // Caught here so that a throwing callback neither stops the remaining
                        // outcomes nor prevents the record below; that report is not offered
                        // again.
                        try {
                            onReport_(report);
                        } catch (...) {
                        }
                    }
                    // Recorded after the callback, so a program that dies in between meets the
                    // report again. A foreign report goes to the skipped names, yet its time still
                    // counts for the watermark.
                    store_->record(outcome.name, report.time, ours);
                    break;
                }
            }
        }
    } catch (...) {
        // A scan never disturbs the program.
    }
}

}  // namespace vantlo
