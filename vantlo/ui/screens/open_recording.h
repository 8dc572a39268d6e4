#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace toolkit {
class BinaryMessenger;
class ProviderContainer;
}  // namespace toolkit

namespace vantlo {

class EditorLeaveFlow;
class ExportFlow;
class PlaybackScreen;
struct PlaybackScreenServices;

// What every editor of the running program is made with; start-up installs it.
void installEditorServices(toolkit::BinaryMessenger& messenger, std::shared_ptr<toolkit::ProviderContainer> container);
// The editor services of the running program (a player that never opens without install).
PlaybackScreenServices editorServices();

// The editor's top bar follows the export: "Exporting…" from the moment the export runs
// (not while its dialog is open) to its end.
void showExportState(ExportFlow& flow, PlaybackScreen& screen);

// Gives an editor its export, delete and leave flows, the command palette and Settings;
// returns the leave flow, which guards the editor's page.
EditorLeaveFlow& attachEditorFlows(PlaybackScreen& screen);

// Opens a recording's movie in the editor: the window becomes a panel while the editor
// is shown (when it was the bar), and the editor page is pushed on the root navigator.
// Completes when the editor has been closed.
QCoro::Task<void> openRecording(QString videoPath);

// Puts the editor of `videoPath` in the place of `current`, once `current`'s project has been
// written as leaving the editor writes it. False (the editor stays, its error shown) when the
// project could not be written. Whoever waits for `current`'s openRecording waits for the new
// editor as well.
QCoro::Task<bool> switchRecording(PlaybackScreen& current, QString videoPath);

// What the editor says when a movie cannot be opened, in words: the file is gone, or it
// cannot be read (the player's or ffprobe's own message belongs in the log).
QString movieOpenFailureText(const QString& videoPath);

// The movie named on the command line (`quorvane <movie.mp4>`), if any: the first
// argument after the program's name that is not an option.
QString recordingFromArguments(const QStringList& arguments);

}  // namespace vantlo
