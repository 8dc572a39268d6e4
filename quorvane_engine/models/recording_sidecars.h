#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace quorvane {

// Every file beside a recording's video that belongs to it and goes with it: the
// metadata, cursor, project, camera and keystroke sidecars, the camera movie and the
// thumbnail, each file written through a temporary followed by that "<file>.tmp", which a
// save killed before its rename leaves behind.
QStringList recordingSidecarPaths(const QString& videoPath);

// Deletes each existing file of recordingSidecarPaths, in order, going on past a failure.
// Returns the paths that could not be deleted, each with the reason.
std::vector<std::pair<QString, QString>> deleteRecordingSidecars(const QString& videoPath);

}  // namespace quorvane
