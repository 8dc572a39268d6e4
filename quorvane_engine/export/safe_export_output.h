#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvane {

// An export writes into a hidden folder beside its destination and moves the finished file
// into place only when it is complete; it never replaces one of the media it reads.
//
// The folder (".quorvane-export-" + a unique suffix, mode 0700) holds a marker naming the
// owning process, so that a later export can remove folders left behind by a killed program.
class SafeExportOutput {
public:
    static inline const QString kFolderPrefix = QStringLiteral(".quorvane-export-");
    static inline const QString kOwnerMarker = QStringLiteral(".owner");
    static inline const QString kRefusal = QStringLiteral("Choose an export destination different from the original media.");

    // Checks, sweeps folders of dead owners, then creates the folder. Throws
    // std::invalid_argument (refusal) or std::system_error (file system).
    static QCoro::Task<SafeExportOutput> create(QString destination, QStringList inputs);

    const QString& destination() const { return destination_; }
    const QStringList& inputs() const { return inputs_; }
    const QString& temporaryFolder() const { return folder_; }
    // Where the encoder writes: "output" + the destination's extension.
    const QString& temporaryPath() const { return temporaryPath_; }

    // Checks again, then renames the temporary file onto the destination. Throws
    // std::logic_error "The encoder did not produce a complete export." when it is missing or empty.
    QCoro::Task<void> publish() const;
    // Removes the folder with everything in it, when it still exists.
    QCoro::Task<void> dispose() const;

    // The synchronous checks; throw as described above.
    static void check(const QString& destination, const QStringList& inputs);
    // Removes ".quorvane-export-*" folders in `folder` whose owner process is gone.
    static int sweepAbandoned(const QString& folder);

private:
    SafeExportOutput(QString destination, QStringList inputs, QString folder, QString temporaryPath)
        : destination_(std::move(destination)),
          inputs_(std::move(inputs)),
          folder_(std::move(folder)),
          temporaryPath_(std::move(temporaryPath)) {}

    QString destination_;
    QStringList inputs_;
    QString folder_;
    QString temporaryPath_;
};

}  // namespace quorvane
