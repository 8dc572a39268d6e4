/*
 * Writes cursor samples to a file as one JSON object per line and reads them back. add() encodes a
 * sample into a pending list, which is written out when it reaches batchLines or when the timer
 * fires, whichever comes first; stop() writes the rest and closes the file. Until start() has
 * opened the file, samples only gather in memory. readAll() works from a path alone and needs no
 * running checkpointer.
 */
#include "vantlo/state/cursor_checkpointer.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

using quorvane::Json;

CursorCheckpointer::CursorCheckpointer(QString path) : path_(std::move(path)) {}

CursorCheckpointer::~CursorCheckpointer() = default;

// The keys must match those readAll() looks up: a line without x, y or tUs is dropped there, while
// a missing clk or st reads as not clicked and arrow.
std::string CursorCheckpointer::encode(const quorvane::CursorPosition& s) {
    Json j = Json::object();
    j["x"] = s.x();
    j["y"] = s.y();
    j["tUs"] = s.timestampMicros();
    j["clk"] = s.isClicked();
    j["st"] = std::string(quorvane::CursorStateWire::wireName(s.state()));
    return j.dump();
}

QCoro::Task<void> CursorCheckpointer::start() {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw FileSystemException("Cannot create the folder of " + path_.toStdString());
    }
    auto file = std::make_unique<QFile>(path_);
    // Truncating drops whatever an earlier run left under this path.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemException("Cannot open " + path_.toStdString() + ": " + file->errorString().toStdString());
    }
    // Only an opened file becomes the member, so after a failed first start() flushSync() does
    // nothing and samples stay pending.
    file_ = std::move(file);
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(flushIntervalMs);
    // Qt does not support exceptions leaving a slot, so a failed timed flush ends here in the log;
    // add() and stop() pass theirs to the caller.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        try {
            flushSync();
        } catch (const std::exception& e) {
            // Nothing is lost: the lines stay pending for the next flush.
            quorvane::AppLogger::recording().error(QStringLiteral("Cursor checkpoint flush failed"),
                                                   QString::fromUtf8(e.what()));
        }
    });
    timer_->start();
    co_return;
}

void CursorCheckpointer::add(const quorvane::CursorPosition& sample) {
    pending_.push_back(encode(sample));
    // After a failed flush the list is still full, so the next add() tries again at once. The
    // sample is already pending when this throws and must not be added a second time.
    if (pending_.size() >= batchLines) {
        flushSync();
    }
}

void CursorCheckpointer::flushSync() {
    if (pending_.empty() || !file_) {
        return;
    }
    std::string text;
    for (const auto& line : pending_) {
        text += line;
        text += '\n';
    }
    const qint64 written = file_->write(text.data(), static_cast<qint64>(text.size()));
    // flush() is checked too because QFile buffers: write() can accept every byte before the disk
    // refuses them.
    if (written != static_cast<qint64>(text.size()) || !file_->flush()) {
        const std::string reason = file_->errorString().toStdString();
        // Whatever part did reach the file is rewritten whole next time.
        if (written > 0) {
            file_->seek(file_->pos() - written);
        }
        throw FileSystemException("Cannot write " + path_.toStdString() + ": " + reason);
    }
    pending_.clear();
}

QCoro::Task<void> CursorCheckpointer::stop() {
    timer_.reset();
    // A throw here leaves the file open and the lines pending, with the timer already gone.
    flushSync();
    if (file_) {
        file_->close();
        const bool failed = file_->error() != QFileDevice::NoError;
        const std::string reason = file_->errorString().toStdString();
        file_.reset();
        if (failed) {
            throw FileSystemException("Cannot close " + path_.toStdString() + ": " + reason);
        }
    }
    co_return;
}

QCoro::Task<std::vector<quorvane::CursorPosition>> CursorCheckpointer::readAll(QString path) {
    std::vector<quorvane::CursorPosition> samples;
    // A missing file means no samples, while one that exists but cannot be opened throws.
    if (!QFileInfo::exists(path)) {
        co_return samples;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw FileSystemException("Cannot read " + path.toStdString() + ": not UTF-8 text");
    }
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QByteArray line = piece.trimmed().toUtf8();
        if (line.isEmpty()) {
            continue;
        }
        const Json j = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
        const auto x = quorvane::json::asReal(quorvane::json::field(j, "x"));
        const auto y = quorvane::json::asReal(quorvane::json::field(j, "y"));
        const auto t = quorvane::json::asReal(quorvane::json::field(j, "tUs"));
        // A line cut off in mid-write fails to parse and is skipped, so the samples around it are
        // kept.
        if (j.is_discarded() || !j.is_object() || !x || !y || !t || !std::isfinite(*t)) {
            continue;
        }
        const Json* clk = quorvane::json::field(j, "clk");
        const Json* st = quorvane::json::field(j, "st");
        const bool clicked = clk != nullptr && clk->is_boolean() && clk->get<bool>();
        const auto state = st != nullptr && st->is_string()
                               ? quorvane::CursorStateWire::fromWireName(st->get<std::string>())
                               : quorvane::CursorState::arrow;
        // Fractions of a microsecond are cut toward zero: 1500.9 becomes 1500.
        samples.emplace_back(*x, *y, static_cast<std::int64_t>(std::trunc(*t)), clicked, state);
    }
    co_return samples;
}

}  // namespace vantlo
