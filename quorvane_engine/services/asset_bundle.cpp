#include "quorvane_engine/services/asset_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvane {

namespace {

QString findRoot() {
    QDir dir(QCoreApplication::applicationDirPath());
    // The installed program sits beside assets/; a development build sits a few folders
    // below the checkout that holds them.
    for (int depth = 0; depth < 5; ++depth) {
        if (QFileInfo(dir.filePath(QStringLiteral("assets"))).isDir()) {
            return dir.absolutePath();
        }
        if (!dir.cdUp()) {
            break;
        }
    }
    return QCoreApplication::applicationDirPath();
}

}  // namespace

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
