#include "host/plugin_registrant.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "host/capture/capture_plugin.h"
#include "host/player/video_player_plugin.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"

namespace host {

namespace {

// Keeps the video player's texture and view registries and its plug-in for as long as the
// messenger lives. Every player's threads are joined when the program quits or the
// messenger goes, whichever comes first.
class VideoPlayerHolder : public QObject {
public:
    explicit VideoPlayerHolder(toolkit::BinaryMessenger& messenger) : QObject(messenger.context()) {
        VideoPlayerPluginOptions options;
        options.assetPath = [](const std::string& key) -> QString {
            try {
                const QString path = quorvane::AssetBundle::standard().pathOf(key);
                return QFileInfo(path).isFile() ? path : QString();
            } catch (const std::exception&) {
                return {};
            }
        };
        plugin_ = VideoPlayerPlugin::registerWith(messenger, textures_, views_, std::move(options));
        // The editor's players show their frames from these textures.
        vantlo::movieTexturesKey.attach(&textures_);
        if (QCoreApplication::instance()) {
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { plugin_->detach(); });
        }
    }
    ~VideoPlayerHolder() override {
        if (vantlo::movieTexturesKey.current() == &textures_) vantlo::movieTexturesKey.attach(nullptr);
        plugin_->detach();
    }

private:
    // Declared before the plug-in, which uses them until it is gone.
    toolkit::TextureRegistry textures_;
    toolkit::PlatformViewRegistry views_;
    std::shared_ptr<VideoPlayerPlugin> plugin_;
};

}  // namespace

void registerPlugins(toolkit::BinaryMessenger& messenger) {
    // The order is fixed: capture first, then the video player.
    CapturePlugin::registerWith(messenger);
    new VideoPlayerHolder(messenger);
}

}  // namespace host
