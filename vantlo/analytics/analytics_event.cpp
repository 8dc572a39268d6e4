/*
 * Holds one analytics event and converts it to and from JSON. toJson() and fromJson() form a
 * matching pair for storing an event and reading it back, while toBatchItem() gives a second shape
 * with other keys, in which an id is always present. Properties are an object in every event,
 * because the constructor replaces anything else with an empty one.
 */
#include "vantlo/analytics/analytics_event.h"

namespace vantlo {

using quorvane::Json;

// Compact output; invalid UTF-8 is replaced instead of making dump() throw.
std::string dumpJson(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

AnalyticsEvent::AnalyticsEvent(std::optional<QString> distinctId, QString name, quorvane::Timestamp timestamp,
                               Json properties)
    : distinctId_(std::move(distinctId)),
      name_(std::move(name)),
      timestamp_(timestamp),
      properties_(properties.is_object() ? std::move(properties) : Json::object()) {}

Json AnalyticsEvent::toJson() const {
    Json j = Json::object();
    j["name"] = name_.toStdString();
    // Left out when unset, so that fromJson() restores an event without an id.
    if (distinctId_) {
        j["distinct_id"] = distinctId_->toStdString();
    }
    j["timestamp"] = quorvane::formatIsoUtc(timestamp_);
    j["properties"] = properties_;
    return j;
}

Json AnalyticsEvent::toBatchItem(const QString& fallbackId) const {
    Json j = Json::object();
    j["event"] = name_.toStdString();
    j["distinct_id"] = distinctId_.value_or(fallbackId).toStdString();
    j["properties"] = properties_;
    j["timestamp"] = quorvane::formatIsoUtc(timestamp_);
    return j;
}

std::optional<AnalyticsEvent> AnalyticsEvent::fromJson(const Json& json) {
    const Json* name = quorvane::json::field(json, "name");
    const Json* timestamp = quorvane::json::field(json, "timestamp");
    // Name and timestamp are required; a bad id or bad properties only fall back to none or empty.
    if (name == nullptr || !name->is_string() || timestamp == nullptr || !timestamp->is_string()) {
        return std::nullopt;
    }
    const auto when = quorvane::parseIso8601(timestamp->get<std::string>());
    if (!when) {
        return std::nullopt;
    }
    const Json* properties = quorvane::json::field(json, "properties");
    const Json* id = quorvane::json::field(json, "distinct_id");
    return AnalyticsEvent(id != nullptr && id->is_string() ? std::optional(QString::fromStdString(id->get<std::string>()))
                                                           : std::nullopt,
                          QString::fromStdString(name->get<std::string>()), *when,
                          properties != nullptr && properties->is_object() ? *properties : Json::object());
}

AnalyticsEvent AnalyticsEvent::withIdentity(const QString& id) const {
    return AnalyticsEvent(id, name_, timestamp_, properties_);
}

// Bytes of the toJson() form, not of the batch item.
qint64 AnalyticsEvent::encodedSize() const { return qint64(dumpJson(toJson()).size()); }

}  // namespace vantlo
