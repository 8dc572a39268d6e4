#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <stdexcept>
#include <string_view>

namespace quorvane {

// An asset key that names no readable file of the bundle.
class AssetNotFoundException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files shipped under "assets/" beside the program, looked up by key: the path
// relative to the bundle's root, such as "assets/device_frames/manifest.json".
class AssetBundle {
public:
    // root: the folder that holds "assets/".
    explicit AssetBundle(QString root);

    // The bundle of the running program (see rootFor).
    static const AssetBundle& standard();
    // Where the bundle of a program in programDir lies: its installed prefix
    // (programDir/../share/quorvane), then the first of dataFolders holding "assets/" (the
    // XDG data folders' "quorvane"), then the build tree above programDir.
    static std::optional<QString> rootFor(const QString& programDir, const QStringList& dataFolders);

    const QString& root() const { return root_; }

    // The file of a key; throws AssetNotFoundException for a key that is absolute or
    // climbs out of the bundle with "..".
    QString pathOf(std::string_view key) const;
    // The bytes of a key; throws AssetNotFoundException when it cannot be read.
    QByteArray load(std::string_view key) const;
    QString loadString(std::string_view key) const { return QString::fromUtf8(load(key)); }

private:
    QString root_;
};

}  // namespace quorvane
