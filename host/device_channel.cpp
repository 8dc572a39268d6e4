/*
 * Serves two method channels with stateless handlers: one places an existing file on the
 * clipboard, the other creates a private folder next to a given path. Each handler checks its
 * argument, does the work through the static helpers here, and reports failure by throwing, either
 * as an unimplemented method or as a platform error with a code. Handlers stay registered by
 * channel name on the messenger, so removing one takes a second channel object with the same name
 * and an empty handler.
 */
#include "host/device_channel.h"

#include <cstdlib>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

namespace host {

using toolkit::EncodableValue;
using toolkit::MethodCall;
using toolkit::MissingPluginException;
using toolkit::PlatformException;

QByteArray DeviceChannel::uriList(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "\r\n";
}

// The first line is the operation and the URI follows, with no line break at the end, unlike the
// URI list.
QByteArray DeviceChannel::gnomeCopiedFiles(const QString& path) {
    return "copy\n" + QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

namespace {

QCoro::Task<EncodableValue> answerDevice(MethodCall call) {
    if (call.method != "copyFile") {
        throw MissingPluginException("No implementation for " + call.method);
    }
    const std::string* path = call.arguments.string();
    // Checked before the clipboard is touched, so a missing file leaves the user's current
    // contents in place.
    if (path == nullptr || path->empty() || !QFileInfo::exists(QString::fromStdString(*path))) {
        throw PlatformException("FILE_NOT_FOUND", std::string("Export file is missing"));
    }
    const QString file = QString::fromStdString(*path);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first, so that an earlier copy of the same file cannot satisfy the read-back below.
    clipboard->clear();
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), DeviceChannel::uriList(file));
    data->setData(QStringLiteral("x-special/gnome-copied-files"), DeviceChannel::gnomeCopiedFiles(file));
    // The clipboard takes ownership of the data object, so it is not deleted here.
    clipboard->setMimeData(data);
    // Read back: a clipboard that did not take the data must not be reported as copied.
    const QMimeData* now = clipboard->mimeData();
    if (now == nullptr || now->data(QStringLiteral("text/uri-list")) != DeviceChannel::uriList(file)) {
        throw PlatformException("CLIPBOARD_FAILED", std::string("Could not copy export"));
    }
    co_return EncodableValue();
}

QCoro::Task<EncodableValue> answerSandbox(MethodCall call) {
    const std::string* path = call.arguments.string();
    // This comes before the method name is looked at: even "remember" needs a string argument,
    // though it does nothing with it.
    if (path == nullptr) {
        throw MissingPluginException("No implementation for " + call.method);
    }
    if (call.method == "remember") {
        co_return EncodableValue();
    }
    if (call.method == "exportStagingDirectory") {
        const QString folder = SandboxFiles::makeStagingDirectory(QString::fromStdString(*path));
        if (folder.isEmpty()) {
            throw PlatformException("EXPORT_STAGING", std::string("Choose the export file again to allow saving."));
        }
        co_return EncodableValue(folder.toStdString());
    }
    throw MissingPluginException("No implementation for " + call.method);
}

}  // namespace

void DeviceChannel::install(toolkit::BinaryMessenger& messenger) {
    toolkit::MethodChannel(kChannelName, messenger).setMethodCallHandler([](MethodCall call) {
        return answerDevice(std::move(call));
    });
}

// The messenger is kept by reference and used again in the destructor, so it must outlive this
// object.
SandboxFiles::SandboxFiles(toolkit::BinaryMessenger& messenger) : messenger_(messenger) {
    toolkit::MethodChannel(kChannelName, messenger).setMethodCallHandler([](MethodCall call) {
        return answerSandbox(std::move(call));
    });
}

SandboxFiles::~SandboxFiles() {
    // Calls after the bridge is gone are answered as not implemented.
    toolkit::MethodChannel(kChannelName, messenger_).setMethodCallHandler({});
}

QString SandboxFiles::makeStagingDirectory(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    // For "/home/u/out.mp4" the template is "/home/u/.quorvane-staging-XXXXXX". The buffer must be
    // writable, since the six X's are replaced in place.
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.quorvane-staging-XXXXXX"));
    // mkdtemp makes it 0700 and unique, refusing to follow anything already there.
    if (::mkdtemp(pattern.data()) == nullptr) {
        // An empty result means failure, for instance a parent folder that is missing or not
        // writable; the handler turns it into EXPORT_STAGING.
        return {};
    }
    return QFile::decodeName(pattern);
}

}  // namespace host
