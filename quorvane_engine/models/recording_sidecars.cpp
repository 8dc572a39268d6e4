/*
 * Names the files that accompany a recording's video and deletes them. Both work from the video
 * path alone, and the deletion walks the very list the first function builds, so a new kind of
 * sidecar needs adding only there.
 */
#include "quorvane_engine/models/recording_sidecars.h"

#include <QFile>
#include <QFileInfo>

#include "quorvane_engine/models/camera_sidecar_meta.h"

namespace quorvane {

QStringList recordingSidecarPaths(const QString& videoPath) {
    const QString tmp = QStringLiteral(".tmp");
    const QString meta = videoPath + QStringLiteral(".meta.json");
    const QString cursor = videoPath + QStringLiteral(".cursor.json");
    const QString project = videoPath + QStringLiteral(".editor.json");
    const QString camera = CameraSidecarMeta::sidecarPath(videoPath);
    const QString keystrokes = videoPath + QStringLiteral(".keystrokes.json");
    // The order here is the order of deletion.
    return {meta,
            meta + tmp,
            cursor,
            cursor + tmp,
            project,
            project + tmp,
            CameraSidecarMeta::moviePathForVideo(videoPath),
            camera,
            camera + tmp,
            keystrokes,
            keystrokes + tmp,
            videoPath + QStringLiteral(".thumb.png")};
}

std::vector<std::pair<QString, QString>> deleteRecordingSidecars(const QString& videoPath) {
    std::vector<std::pair<QString, QString>> failures;
    for (const QString& path : recordingSidecarPaths(videoPath)) {
        // A dangling link is a file of the recording too: lstat-style existence.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
            // A file that is not there is no failure, so repeating the call after a complete
            // deletion returns an empty list.
            continue;
        }
        QFile file(path);
        // The reason is taken from the same QFile that failed, which holds the error of its last
        // operation.
        if (!file.remove()) {
            failures.emplace_back(path, file.errorString());
        }
    }
    return failures;
}

}  // namespace quorvane
