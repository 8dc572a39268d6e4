/*
 * Flattens each event into one capped line of text and keeps the lines in a process-wide ring,
 * which snapshot copies out.
 */
#include "quorvane_engine/utils/breadcrumbs.h"

namespace quorvane {

namespace {

QString valueText(const Json& value) {
    if (value.is_string()) {
        // Taken bare, because dump would add quotes and escapes.
        return QString::fromStdString(value.get<std::string>());
    }
    // Invalid UTF-8 is replaced; otherwise dump would throw and dropEvent would lose the whole
    // entry.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

Breadcrumbs& Breadcrumbs::instance() {
    static Breadcrumbs crumbs;
    return crumbs;
}

void Breadcrumbs::dropEvent(const QString& name, const Json& properties) {
    try {
        QString entry = QStringLiteral("event:") + name;
        if (properties.is_object()) {
            for (const auto& [key, value] : properties.items()) {
                entry += QLatin1Char(' ') + QString::fromStdString(key) + QLatin1Char('=') + valueText(value);
            }
        }
        if (entry.size() > maxLength) {
            qsizetype cut = maxLength;
            // Never keep half of a surrogate pair.
            if (entry.at(cut - 1).isHighSurrogate()) {
                // With a high surrogate at index 199, the cut moves from 200 to 199 and the pair
                // goes entirely.
                --cut;
            }
            entry.truncate(cut);
        }
        ring_.push_back(entry);
        // Trimmed after the push, so a 41st entry drops the oldest.
        while (ring_.size() > static_cast<std::size_t>(capacity)) {
            ring_.pop_front();
        }
    } catch (...) {
        // A breadcrumb is never worth an error.
    }
}

QStringList Breadcrumbs::snapshot() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(ring_.size()));
    for (const QString& e : ring_) {
        out.push_back(e);
    }
    return out;
}

}  // namespace quorvane
