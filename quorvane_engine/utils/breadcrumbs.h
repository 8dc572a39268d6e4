#pragma once

#include <QString>
#include <QStringList>

#include <deque>

#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

// The last 40 analytics events as short texts, which error reports and feedback attach.
// UI thread only.
class Breadcrumbs {
public:
    static constexpr int capacity = 40;
    static constexpr int maxLength = 200;  // UTF-16 code units

    static Breadcrumbs& instance();

    // Records "event:<name>" followed by " key=value" for each property in order.
    // properties is a JSON object (or null for none). Never throws.
    void dropEvent(const QString& name, const Json& properties = Json());

    // The entries, oldest first.
    QStringList snapshot() const;

    // Empties the ring; for tests.
    void clearForTesting() { ring_.clear(); }

private:
    Breadcrumbs() = default;
    std::deque<QString> ring_;
};

}  // namespace quorvane
