/*
 * Reads and writes the recording settings as one JSON file. load gives the default settings for a
 * missing, unopenable or malformed file, and leaves the check of the single values to fromJson. A
 * missing file passes without a warning, as it is normal before the first save.
 */
#include "vantlo/state/recording_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace vantlo {

QCoro::Task<app::RecordingSettings> RecordingSettingsStore::load() const {
    if (!QFileInfo::exists(path_)) {
        co_return app::RecordingSettings();
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Could not read the recording settings"),
                                                file.errorString());
        co_return app::RecordingSettings();
    }
    const QByteArray bytes = file.readAll();
    // The last argument turns parse exceptions off: bad text, an empty file included, gives a
    // discarded value for the next test.
    const auto json = quorvane::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        quorvane::AppLogger::platform().warning(QStringLiteral("The recording settings are not a JSON object"));
        co_return app::RecordingSettings();
    }
    co_return app::RecordingSettings::fromJson(json);
}

QCoro::Task<void> RecordingSettingsStore::save(app::RecordingSettings settings) const {
    // The body has no suspension point: saves run whole, one after another, in call order.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    quorvane::atomicWriteFile(path_, QByteArray::fromStdString(settings.toJson().dump()));
    co_return;
}

}  // namespace vantlo
