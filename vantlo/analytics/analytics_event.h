#pragma once

#include <QString>

#include <optional>
#include <string>

#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

// One telemetry event: usage, error report or feedback. Immutable.
class AnalyticsEvent {
public:
    AnalyticsEvent(std::optional<QString> distinctId, QString name, quorvane::Timestamp timestamp,
                   quorvane::Json properties = quorvane::Json::object());

    const std::optional<QString>& distinctId() const { return distinctId_; }
    const QString& name() const { return name_; }
    quorvane::Timestamp timestamp() const { return timestamp_; }
    const quorvane::Json& properties() const { return properties_; }

    // Queue-file form: "name", "distinct_id" (when set), "timestamp", "properties".
    quorvane::Json toJson() const;
    // Batch form: "event", "distinct_id" (own or fallback), "properties", "timestamp".
    quorvane::Json toBatchItem(const QString& fallbackId) const;
    // None unless "name" and "timestamp" are texts and the timestamp parses.
    static std::optional<AnalyticsEvent> fromJson(const quorvane::Json& json);

    AnalyticsEvent withIdentity(const QString& id) const;

    // Bytes of the UTF-8 text of toJson(), as the queue file holds it.
    qint64 encodedSize() const;

private:
    std::optional<QString> distinctId_;
    QString name_;
    quorvane::Timestamp timestamp_;
    quorvane::Json properties_;
};

// Compact UTF-8 JSON text; invalid UTF-8 inside is replaced instead of failing the write.
std::string dumpJson(const quorvane::Json& json);

}  // namespace vantlo
