/*
 * Keeps a list of events in one JSON file: save encodes the list on the calling thread and has a
 * worker replace the file, and load reads it back. Saves line up on the operation chain, so the
 * writes follow the order of the calls. The two sides share one flag: a load that cannot use the
 * file sets it, and the next save takes it and copies the old file aside before replacing it.
 */
#include "vantlo/analytics/analytics_queue_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/private_files.h"

namespace vantlo {

namespace {

// Runs on a worker; returns the error text, empty on success.
QString writeQueueFile(const QString& path, const QByteArray& bytes, bool keepAside) {
    // Failures leave the worker as text, which save() turns into its own exception type.
    try {
        // The queue holds the user's id, and a feedback queue their address and words.
        quorvane::makePrivateFolder(QFileInfo(path).absolutePath());
        if (keepAside && QFile::exists(path)) {
            // The time in the name sets apart copies made at different times. QFile::copy does not
            // overwrite, so an earlier copy of the same name stays as it is.
            const QString copy =
                path + QStringLiteral(".corrupt-") + QString::fromStdString(quorvane::formatIsoUtc(quorvane::nowTimestamp()));
            if (QFile::copy(path, copy)) {
                // The copy takes over the permissions of its source, which may be wider than
                // owner-only.
                QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
        }
        quorvane::atomicWritePrivateFile(path, bytes);
        return {};
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A queue and its folder from before they were kept private are tightened at once, not at
// the next save, which may never come.
void tightenExisting(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        return;  // made private by the first save
    }
    try {
        quorvane::makePrivateFolder(folder);
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Could not make the event queue's folder private"),
                                                QString::fromUtf8(e.what()));
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is left alone. The mask picks the bits of
    // group and others: 0644 gives 044 and is tightened, 0600 gives 0 and is not touched.
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        ::chmod(name.constData(), 0600);
    }
}

}  // namespace

AnalyticsQueueStore::AnalyticsQueueStore(QString path, int maxEvents) : path_(std::move(path)), maxEvents_(maxEvents) {}

QCoro::Task<void> AnalyticsQueueStore::save(std::vector<AnalyticsEvent> events) {
    // The newest events are kept: 620 events with a limit of 500 start at index 120. The
    // comparison comes first because the unsigned difference would wrap for a shorter list.
    const std::size_t start = events.size() > std::size_t(maxEvents_) ? events.size() - std::size_t(maxEvents_) : 0;
    quorvane::Json array = quorvane::Json::array();
    for (std::size_t i = start; i < events.size(); ++i) {
        array.push_back(events[i].toJson());
    }
    const QByteArray bytes = QByteArray::fromStdString(dumpJson(array));
    const bool keepAside = std::exchange(keepAside_, false);
    // The place in the chain is taken before the first co_await, so the order of the calls decides
    // the order of the writes.
    OperationChain::Turn turn = chain_.next();
    // Copied while the store is at hand: after the first co_await the code reads no member.
    const QString path = path_;
    co_await turn.previous;
    // Awaited from a local: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> write =
        QtConcurrent::run([path, bytes, keepAside] { return writeQueueFile(path, bytes, keepAside); });
    const QString error = co_await write;
    if (!error.isEmpty()) {
        throw AnalyticsQueueStoreSaveException(error.toStdString());
    }
}

std::vector<AnalyticsEvent> AnalyticsQueueStore::load() {
    std::vector<AnalyticsEvent> events;
    tightenExisting(path_);
    QFile file(path_);
    if (!file.exists()) {
        return events;
    }
    QString problem;
    quorvane::Json json;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        // With exceptions switched off, bad text gives a discarded value to test for instead of a
        // throw.
        json = quorvane::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (json.is_discarded()) {
            problem = QStringLiteral("invalid JSON");
        } else if (!json.is_array()) {
            problem = QStringLiteral("not a list of events");
        }
    }
    if (!problem.isEmpty()) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Could not read the event queue ") +
                                                    QFileInfo(path_).fileName(),
                                                problem);
        keepAside_ = true;
        return events;
    }
    for (const quorvane::Json& item : json) {
        // An entry that is no object, or that fromJson turns down, is left out without a warning,
        // and the others still load.
        if (item.is_object()) {
            if (auto event = AnalyticsEvent::fromJson(item)) {
                events.push_back(std::move(*event));
            }
        }
    }
    return events;
}

}  // namespace vantlo
