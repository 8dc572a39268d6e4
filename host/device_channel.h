#pragma once

#include <string>

#include <QString>

namespace toolkit {
class BinaryMessenger;
}

namespace host {

// "quorvane/device": puts an exported file on the clipboard as a file, for pasting into
// the file manager or another program.
struct DeviceChannel {
    static constexpr const char* kChannelName = "quorvane/device";

    static void install(toolkit::BinaryMessenger& messenger);

    // The clipboard's contents for one file: a URI list and the file managers' own form.
    static QByteArray uriList(const QString& path);
    static QByteArray gnomeCopiedFiles(const QString& path);
};

// "quorvane/sandbox-files": staging folders beside an export's destination.
class SandboxFiles {
public:
    static constexpr const char* kChannelName = "quorvane/sandbox-files";

    explicit SandboxFiles(toolkit::BinaryMessenger& messenger);
    ~SandboxFiles();

    // A new folder ".quorvane-staging-XXXXXX" (mode 0700) in the folder of `path`.
    static QString makeStagingDirectory(const QString& path);

private:
    toolkit::BinaryMessenger& messenger_;
};

}  // namespace host
