/*
 * Builds the text of a single warning from up to two parts, the unreadable files first and the
 * project file's problem second, and gives nothing when neither is present.
 */
#include "vantlo/ui/screens/editor/open_warning.h"

#include <QFileInfo>
#include <QStringList>

namespace vantlo::editor {

std::optional<QString> openWarningText(const std::vector<QString>& unreadable,
                                       const std::optional<quorvane::EditorProjectStore::LoadProblem>& problem) {
    QStringList sentences;
    if (!unreadable.empty()) {
        QStringList names;
        // The names are joined in the order given, so "a.mp4" and "b.json" read "a.mp4, b.json".
        for (const QString& name : unreadable) names << name;
        sentences << QStringLiteral("Some of this recording's files could not be read and were left as they are: %1.")
                         .arg(names.join(QStringLiteral(", ")));
    }
    if (problem) {
        const QString opening =
            problem->kind == quorvane::EditorProjectStore::LoadProblem::Kind::newerVersion
                ? QStringLiteral("This recording's edits were saved by a newer version of Quorvane.")
                : QStringLiteral("This recording's edits could not be read.");
        // An empty keptAside means that no copy was made; otherwise the file name is shown without
        // its folder.
        const QString kept =
            problem->keptAside.isEmpty()
                ? QStringLiteral(" It opened with fresh edits; the original could not be copied, so these edits will "
                                 "not be saved over it.")
                : QStringLiteral(" It opened with fresh edits; the original is kept as %1.")
                      .arg(QFileInfo(problem->keptAside).fileName());
        sentences << opening + kept;
    }
    // No text at all, rather than an empty string, tells the caller that there is nothing to show.
    if (sentences.isEmpty()) return std::nullopt;
    return sentences.join(QLatin1Char(' '));
}

}  // namespace vantlo::editor
