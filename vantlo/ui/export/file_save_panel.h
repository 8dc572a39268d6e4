#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/export_destination.h"

class QWidget;

namespace vantlo {

// The folder the save panel opens in: the default save folder when it is set and exists,
// else Documents.
QString savePanelStartFolder(const std::optional<QString>& defaultSaveLocation);

// The save panel of FileSaver: QFileDialog with the one file type of the request,
// starting in the default save folder (or Documents); a chosen name without the type's
// extension gets it. Modal to `parent`'s window; never blocks the event loop.
quorvane::FileSaver::SavePanel makeFileSavePanel(std::optional<QString> defaultSaveLocation, QWidget* parent);

// The file manager shows the file selected (org.freedesktop.FileManager1.ShowItems);
// without one, the containing folder is opened. Returns at once.
void revealInFileManager(const QString& path);

}  // namespace vantlo
