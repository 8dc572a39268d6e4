/*
 * Keeps a map of texts in memory and rewrites its whole JSON file for each change. Changes form a
 * chain through tail_: each puts its own completion at the end, waits for the one before it,
 * builds the new document from the cache and writes it on a worker thread. A read waits for the
 * link that was last when it was called, then answers from the cache, which takes over a change
 * only once the file is in place.
 */
#include "vantlo/services/secure_kv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/private_files.h"
#include "vantlo/state/shared_completion.h"

namespace vantlo {

namespace {

QString corruptCopyPath(const QString& path) {
    return path + QStringLiteral(".corrupt-") +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

}  // namespace

FileSecureKV::FileSecureKV(QString path) : path_(std::move(path)), tail_(SharedCompletion::completed()) {}

FileSecureKV::~FileSecureKV() = default;

// Reads the disk once; after that the cache answers, so a later change to the file from outside is
// not seen.
const quorvane::Json& FileSecureKV::loaded() {
    if (cache_) {
        return *cache_;
    }
    quorvane::Json map = quorvane::Json::object();
    QFile file(path_);
    if (file.exists()) {
        try {
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error("unreadable");
            }
            const QByteArray bytes = file.readAll();
            const quorvane::Json json = quorvane::Json::parse(bytes.constData(), bytes.constData() + bytes.size());
            if (!json.is_object()) {
                throw std::runtime_error("not an object");
            }
            // One value that is not a text makes the whole file unusable: {"a":"x","b":1} reads as
            // an empty map, without "a". unusable_ then tells the next write to keep a copy first.
            for (const auto& [key, value] : json.items()) {
                if (!value.is_string()) {
                    throw std::runtime_error("not a text");
                }
                map[key] = value;
            }
        } catch (const std::exception&) {
            // Never the contents: they may hold a secret.
            quorvane::AppLogger::platform().warning(QStringLiteral("The key-value file is unusable; it reads as empty"));
            map = quorvane::Json::object();
            unusable_ = true;
        }
    }
    cache_ = std::move(map);
    return *cache_;
}

QCoro::Task<std::optional<QString>> FileSecureKV::read(QString key) {
    const auto before = tail_;
    try {
        co_await before->wait();
    } catch (...) {
        // A failed write does not fail later reads.
    }
    const quorvane::Json& map = loaded();
    const auto it = map.find(key.toStdString());
    if (it == map.end()) {
        co_return std::nullopt;
    }
    co_return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<void> FileSecureKV::write(QString key, QString value) { return mutate(std::move(key), std::move(value)); }

QCoro::Task<void> FileSecureKV::remove(QString key) { return mutate(std::move(key), std::nullopt); }

QCoro::Task<void> FileSecureKV::mutate(std::optional<QString> key, std::optional<QString> value) {
    // The tail is swapped before the first wait, so changes queue in the order of the calls. With
    // writes A and B in a row, B waits for A and then starts from the map that already holds A's
    // value.
    const auto previous = tail_;
    const auto mine = SharedCompletion::pending();
    tail_ = mine;
    // Completes this link on every way out, a throw included; otherwise one failed write would
    // leave later reads and writes waiting for ever.
    struct Done {
        std::shared_ptr<SharedCompletion> completion;
        ~Done() { completion->complete(); }
    } done{mine};
    try {
        co_await previous->wait();
    } catch (...) {
    }

    // Edits a copy, so a failed write leaves the cache as it was.
    quorvane::Json next = loaded();
    if (key) {
        if (value) {
            next[key->toStdString()] = value->toStdString();
        } else {
            next.erase(key->toStdString());
        }
    }
    const QByteArray bytes = QByteArray::fromStdString(next.dump());
    // Path and flag are copied into locals so that the worker thread touches no member.
    const QString path = path_;
    const bool keepAside = unusable_;
    // Exceptions do not cross QFuture: the worker answers the error text. Awaited from a
    // local: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> work = QtConcurrent::run([path, bytes, keepAside]() -> QString {
        try {
            if (keepAside && QFileInfo::exists(path)) {
                // What could not be read may still be rescued by hand.
                const QString copy = corruptCopyPath(path);
                if (QFile::copy(path, copy)) {
                    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                }
            }
            quorvane::atomicWritePrivateFile(path, bytes);
            return {};
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    });
    const QString error = co_await work;
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
    // Reached only after the file was replaced. After a failure unusable_ stays set, so the next
    // write again tries to keep a copy.
    unusable_ = false;
    cache_ = std::move(next);
}

}  // namespace vantlo
