#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"

class QSettings;

namespace toolkit {
class BinaryMessenger;
}

namespace quorvane {

// What the success alert shows and reveals.
struct DestinationResult {
    QString message;
    QString path;
};

// Where an export goes: the path to write before it starts, and the hand-over once the
// file was published there.
class DestinationHandler {
public:
    virtual ~DestinationHandler() = default;
    // None when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> resolveOutputPath(QString suggestedFileName) = 0;
    virtual QCoro::Task<DestinationResult> deliver(QString exportedPath) = 0;
};

// What the save panel is asked: the suggested name and the one file type it offers.
struct SavePanelRequest {
    QString suggestedFileName;
    QString fileTypeName;  // "GIF" or "MP4 video"
    QString extension;     // "gif" or "mp4", without the dot
};

// The user picks a location with the save panel; the file stays where it was written.
class FileSaver final : public DestinationHandler {
public:
    // Opens the panel (bound to its starting folder); none when cancelled.
    using SavePanel = std::function<QCoro::Task<std::optional<QString>>(SavePanelRequest)>;

    explicit FileSaver(SavePanel savePanel) : savePanel_(std::move(savePanel)) {}

    // "GIF"/"gif" for a name ending in ".gif", else "MP4 video"/"mp4".
    static SavePanelRequest requestFor(const QString& suggestedFileName);

    QCoro::Task<std::optional<QString>> resolveOutputPath(QString suggestedFileName) override;
    // "Export complete: <file name>".
    QCoro::Task<DestinationResult> deliver(QString exportedPath) override;

private:
    SavePanel savePanel_;
};

// Exports into a private folder and puts the file on the clipboard through the host's
// device channel, for pasting into the file manager or another application.
class ClipboardCopier final : public DestinationHandler {
public:
    static constexpr const char* kChannel = "quorvane/device";
    static constexpr const char* kMessage = "File copied \u2014 paste into your file manager or an app that accepts files";
    // The clipboard refers to the file, so it must outlive the paste; a day is long enough.
    static constexpr std::int64_t kKeepUs = 86400000000;

    using CopyFile = std::function<QCoro::Task<void>(QString path)>;
    using TempFolder = std::function<QString()>;
    using Clock = std::function<std::int64_t()>;  // microseconds since the epoch

    ClipboardCopier(CopyFile copyFile, TempFolder tempFolder, Clock clock = {});

    // "copyFile" with the path on "quorvane/device"; the channel's errors are thrown as they come.
    static CopyFile channelCopyFile(toolkit::BinaryMessenger& messenger);
    // "<temporary folder>/quorvane-clipboard-<uid>", mode 0700, made when missing. Throws
    // std::runtime_error when the name is taken by anything but our own private folder.
    static QString privateExportFolder();
    // Removes the clipboard exports in the folder older than a day; returns how many.
    static int removeOldExports(const QString& folder, std::int64_t nowUs);

    // "<folder>/quorvane_export_<µs>_<counter><.ext>"; old exports are removed first.
    QCoro::Task<std::optional<QString>> resolveOutputPath(QString suggestedFileName) override;
    QCoro::Task<DestinationResult> deliver(QString exportedPath) override;

    int counter() const { return counter_; }

private:
    CopyFile copyFile_;
    TempFolder tempFolder_;
    Clock clock_;
    int counter_ = 0;
};

// The review prompt after an export: asking completes at once and does nothing; the
// marker preference is never written by it.
class StoreReviewPrompt {
public:
    static constexpr const char* kPreferenceKey = "store_review_requested_after_export_v1";
    using PrefsFactory = std::function<std::unique_ptr<QSettings>()>;

    explicit StoreReviewPrompt(PrefsFactory prefs = {});

    bool requested() const { return requested_; }
    QCoro::Task<void> request();
    // Stores the marker preference as true.
    void markRequested();

private:
    PrefsFactory prefs_;
    bool requested_ = false;
};

// One prompt per process, made on first read.
inline const toolkit::Provider<StoreReviewPrompt> storeReviewPromptProvider{
    "storeReviewPromptProvider", [](const toolkit::ProviderContainer&) { return std::make_shared<StoreReviewPrompt>(); }};

}  // namespace quorvane
