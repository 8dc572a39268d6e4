#pragma once

#include <QString>
#include <QStringList>

#include <QRegularExpression>

#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

// Rewrites text before it leaves the process or reaches the session file: the home
// folder becomes "~", file paths become "<path>", and the text is cut to 500 UTF-16
// units. Thread-safe once built.
class PiiScrubber {
public:
    static constexpr int maxLength = 500;
    static constexpr int maxBreadcrumbs = 40;

    explicit PiiScrubber(QString home);
    static PiiScrubber forCurrentUser();

    const QString& home() const { return home_; }

    QString scrub(const QString& text) const;
    // The last 40 texts, each scrubbed, in their order.
    QStringList scrubAll(const QStringList& texts) const;
    // Texts scrubbed, maps' values and lists' elements recursively; keys and other values unchanged.
    quorvane::Json scrubValue(const quorvane::Json& value) const;

    // The path patterns, shared by every scrubber (public for the benchmark's reference run).
    static const QRegularExpression& quotedPath();
    static const QRegularExpression& extensionPath();
    static const QRegularExpression& structuralPath();

private:
    QString home_;
    // Matches the home folder only as a whole path prefix; invalid (never used) when
    // home is empty or "/".
    QRegularExpression homePattern_;
};

}  // namespace vantlo
