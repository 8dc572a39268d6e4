#include "quorvane_engine/services/asset_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvane {

namespace {

bool holdsAssets(const QString& folder) { return QFileInfo(QDir(folder).filePath(QStringLiteral("assets"))).isDir(); }

QString findRoot() {
    const QString programDir = QCoreApplication::applicationDirPath();
    const auto root = AssetBundle::rootFor(
        programDir, QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("quorvane"),
                                              QStandardPaths::LocateDirectory));
    return root.value_or(programDir);
}

}  // namespace

std::optional<QString> AssetBundle::rootFor(const QString& programDir, const QStringList& dataFolders) {
    // An installed program: <prefix>/bin/quorvane with <prefix>/share/quorvane/assets.
    const QString installed = QDir(programDir).absoluteFilePath(QStringLiteral("../share/quorvane"));
    if (holdsAssets(installed)) {
        return QDir::cleanPath(installed);
    }
    // A program started from elsewhere whose data lies in the XDG data folders.
    for (const QString& folder : dataFolders) {
        if (holdsAssets(folder)) {
            return QDir::cleanPath(folder);
        }
    }
    // A development build sits a few folders below the checkout that holds assets/. The
    // current folder is never looked at: what a shell happens to stand in is not ours.
    QDir dir(programDir);
    for (int depth = 0; depth < 5; ++depth) {
        if (holdsAssets(dir.absolutePath())) {
            return dir.absolutePath();
        }
        if (!dir.cdUp()) {
            break;
        }
    }
    return std::nullopt;
}

AssetBundle::AssetBundle(QString root) : root_(std::move(root)) {}

const AssetBundle& AssetBundle::standard() {
    static const AssetBundle bundle(findRoot());
    return bundle;
}

QString AssetBundle::pathOf(std::string_view key) const {
    const QString k = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    const QString cleaned = QDir::cleanPath(k);
    if (k.isEmpty() || QDir::isAbsolutePath(k) || cleaned == QLatin1String("..") ||
        cleaned.startsWith(QLatin1String("../"))) {
        throw AssetNotFoundException("Not an asset key: " + std::string(key));
    }
    return QDir(root_).filePath(cleaned);
}

QByteArray AssetBundle::load(std::string_view key) const {
    QFile file(pathOf(key));
    if (!file.open(QIODevice::ReadOnly)) {
        throw AssetNotFoundException("Unable to load asset: " + std::string(key));
    }
    return file.readAll();
}

}  // namespace quorvane
