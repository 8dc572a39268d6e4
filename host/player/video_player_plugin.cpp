/*
 * Serves the video player channels: it creates players on request, gives each an id and a set of
 * channels named after that id, and forwards incoming calls to it. Platform-wide calls lead to a
 * creation method, then to configurePlayer, which enters the player in the id table that the view
 * factory and the latency channel also search. Handlers hold the plugin and the players weakly, so
 * a registered channel keeps neither alive. Disposing a player clears its channels, releases its
 * texture if it has one, and removes it from the table; detach() instead disposes all players
 * silently and switches the platform channels off.
 */
#include "host/player/video_player_plugin.h"

#include <QFileInfo>
#include <QUrl>

#include "host/player/event_bridge.h"
#include "host/player/native_video_view.h"
#include "toolkit/basic_message_channel.h"
#include "toolkit/platform_exception.h"

namespace host {

using toolkit::BasicMessageChannel;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

constexpr const char* kPlatformApi = "AVFoundationVideoPlayerApi";
constexpr const char* kInstanceApi = "VideoPlayerInstanceApi";

// Returns a reference into the message, so the message must outlive the result. A missing
// argument, or a message that is not a list, gives the static empty value, which the typed readers
// below turn into their own defaults.
const EncodableValue& argument(const EncodableValue& message, std::size_t i) {
    static const EncodableValue none;
    const EncodableList* list = message.list();
    return list && i < list->size() ? (*list)[i] : none;
}

bool boolArgument(const EncodableValue& message, std::size_t i) {
    const EncodableValue& v = argument(message, i);
    return v.is<bool>() && v.get<bool>();
}

// Missing or non-numeric input reads as 0, which mutes for setVolume and holds the picture for
// setPlaybackSpeed.
double doubleArgument(const EncodableValue& message, std::size_t i) {
    const EncodableValue& v = argument(message, i);
    return v.isNumber() ? v.numberValue() : 0.0;
}

// Anything but an integer reads as 0, so a seekTo without a usable position goes to the start.
std::int64_t integerArgument(const EncodableValue& message, std::size_t i) {
    const EncodableValue& v = argument(message, i);
    return v.isInteger() ? v.integerValue() : 0;
}

// Copies the value out, so the result does not depend on the message's lifetime. It is empty when
// the argument is not a custom value or holds another type.
template <typename T>
std::optional<T> customArgument(const EncodableValue& message, std::size_t i) {
    const auto* custom = argument(message, i).getIf<toolkit::CustomEncodableValue>();
    const T* value = custom ? custom->get<T>() : nullptr;
    return value ? std::optional<T>(*value) : std::nullopt;
}

// The channel object ends with this call, so the handler has to live on in the messenger under the
// channel's name. Passing an empty handler for the same name is how the setup methods switch a
// channel off.
void serve(toolkit::BinaryMessenger& messenger, const std::string& api, const std::string& operation,
           const std::string& suffix, BasicMessageChannel::Handler handler) {
    const BasicMessageChannel channel(videoPlayerChannelName(api, operation, suffix), messenger,
                                      VideoPlayerCodec::instance());
    channel.setMessageHandler(std::move(handler));
}

}  // namespace

std::shared_ptr<VideoPlayerPlugin> VideoPlayerPlugin::registerWith(toolkit::BinaryMessenger& messenger,
                                                                   toolkit::TextureRegistry& textures,
                                                                   toolkit::PlatformViewRegistry& views,
                                                                   VideoPlayerPluginOptions options) {
    std::shared_ptr<VideoPlayerPlugin> plugin(new VideoPlayerPlugin(messenger, textures, std::move(options)));
    // The view factory and the channel handler below are stored outside the plugin; a strong
    // pointer in them would keep it alive for as long as they stay registered.
    const std::weak_ptr<VideoPlayerPlugin> weak = plugin;
    views.registerViewFactory(kVideoPlayerViewType,
                              std::make_shared<NativeVideoViewFactory>([weak](std::int64_t id) {
                                  const auto self = weak.lock();
                                  return self ? self->playerWithIdentifier(id) : nullptr;
                              }));
    // Has to follow the construction of the shared_ptr: weak_from_this() is still empty inside the
    // constructor, and the handlers would then find no plugin.
    plugin->setUpPlatformApi(true);
    plugin->quorvaneSyncChannel_ = std::make_unique<toolkit::MethodChannel>(kVideoSyncChannel, messenger);
    // Answers with an empty value when the plugin is gone, playerId is absent or not an integer,
    // the id is unknown, or no latency is available. An unknown method throws instead.
    plugin->quorvaneSyncChannel_->setMethodCallHandler([weak](toolkit::MethodCall call) -> QCoro::Task<EncodableValue> {
        if (call.method != "getDisplayLatencyMicros") {
            throw toolkit::MissingPluginException(call.method);
        }
        const auto self = weak.lock();
        const EncodableMap* args = call.arguments.map();
        const EncodableValue* id = args ? args->find(EncodableValue("playerId")) : nullptr;
        if (!self || !id || !id->isInteger()) {
            co_return EncodableValue();
        }
        // A player made for a platform view is in the same table but fails this cast, so it has no
        // latency to report.
        const auto texturePlayer =
            std::dynamic_pointer_cast<TextureBasedVideoPlayer>(self->playerWithIdentifier(id->integerValue()));
        const std::optional<std::int64_t> latency =
            texturePlayer ? texturePlayer->displayLatencyMicros() : std::nullopt;
        co_return latency ? EncodableValue(*latency) : EncodableValue();
    });
    return plugin;
}

VideoPlayerPlugin::VideoPlayerPlugin(toolkit::BinaryMessenger& messenger, toolkit::TextureRegistry& textures,
                                     VideoPlayerPluginOptions options)
    : messenger_(messenger), textures_(textures), options_(std::move(options)) {
    // The pool must be in place before the default factory is made, because that factory copies
    // the player options. Each player it makes then gets the same shared pool.
    if (!options_.player.imagePool) {
        options_.player.imagePool = std::make_shared<ImagePool>();
    }
    if (!options_.playerFactory) {
        options_.playerFactory = defaultPlayerFactory(options_.player);
    }
    if (!options_.displayLinkFactory) {
        options_.displayLinkFactory = defaultDisplayLinkFactory();
    }
}

VideoPlayerPlugin::~VideoPlayerPlugin() {
    // Threads must not outlive the program's objects even when the quit path forgot.
    if (!detached_) {
        detach();
    }
}

// Registers the platform-wide handlers, or with on set to false replaces them with empty ones
// under the same names. A channel added here is therefore covered in both directions.
void VideoPlayerPlugin::setUpPlatformApi(bool on) {
    // When the destructor calls detach(), this pointer is already expired. That does no harm,
    // since switching off returns empty handlers that never use it.
    const std::weak_ptr<VideoPlayerPlugin> weak = weak_from_this();
    const auto handler = [on, weak](auto body) -> BasicMessageChannel::Handler {
        if (!on) {
            return {};
        }
        return [weak, body](const EncodableValue& message, const BasicMessageChannel::Reply& reply) {
            const auto self = weak.lock();
            if (!self) {
                // The caller still gets an empty success reply, so it is not left waiting once the
                // plugin is gone.
                reply(wrapResult({}));
                return;
            }
            body(*self, message, reply);
        };
    };
    using Reply = BasicMessageChannel::Reply;
    serve(messenger_, kPlatformApi, "initialize", "",
          handler([](VideoPlayerPlugin& self, const EncodableValue&, const Reply& reply) {
              self.initialize();
              reply(wrapResult({}));
          }));
    serve(messenger_, kPlatformApi, "createForPlatformView", "",
          handler([](VideoPlayerPlugin& self, const EncodableValue& message, const Reply& reply) {
              try {
                  // A missing or mistyped argument becomes default options, which then go through
                  // the same URL check in itemUrl as any others.
                  const auto options = customArgument<CreationOptions>(message, 0).value_or(CreationOptions{});
                  reply(wrapResult(EncodableValue(self.createPlatformViewPlayerWithOptions(options))));
              } catch (const std::exception& e) {
                  // Whatever std::exception creation throws, such as the invalid_argument from
                  // itemUrl, reaches the caller as an error reply with its text.
                  reply(wrapError(kVideoPlayerCreateErrorCode, std::string(e.what())));
              }
          }));
    serve(messenger_, kPlatformApi, "createForTextureView", "",
          handler([](VideoPlayerPlugin& self, const EncodableValue& message, const Reply& reply) {
              try {
                  const auto options = customArgument<CreationOptions>(message, 0).value_or(CreationOptions{});
                  reply(wrapResult(toolkit::CustomEncodableValue(self.createTexturePlayerWithOptions(options))));
              } catch (const std::exception& e) {
                  reply(wrapError(kVideoPlayerCreateErrorCode, std::string(e.what())));
              }
          }));
    // Acknowledged without changing any state.
    serve(messenger_, kPlatformApi, "setMixWithOthers", "",
          handler([](VideoPlayerPlugin&, const EncodableValue&, const Reply& reply) { reply(wrapResult({})); }));
    serve(messenger_, kPlatformApi, "getAssetUrl", "",
          handler([](VideoPlayerPlugin& self, const EncodableValue& message, const Reply& reply) {
              const std::string* name = argument(message, 0).string();
              const std::string* package = argument(message, 1).string();
              // The package is optional, but without a name there is nothing to look up and the
              // reply carries an empty value.
              const auto url = name ? self.fileURLForAssetWithName(
                                          *name, package ? std::optional<std::string>(*package) : std::nullopt)
                                    : std::nullopt;
              reply(wrapResult(url ? EncodableValue(*url) : EncodableValue()));
          }));
}

// Registers one player's channels, told apart from those of other players by the suffix. With a
// null player it installs empty handlers under the same names, which is how disposal removes them.
void VideoPlayerPlugin::setUpInstanceApi(toolkit::BinaryMessenger& messenger, const std::shared_ptr<VideoPlayer>& player,
                                         const std::string& suffix) {
    using Reply = BasicMessageChannel::Reply;
    // The handlers hold the player weakly, and strongly only while one runs: a dispose
    // that drops it from the table finishes on a living object.
    const std::weak_ptr<VideoPlayer> weak = player;
    // The reference to player is used while this method runs; the returned handlers capture just
    // the weak pointer and the body.
    const auto handler = [&player, weak](auto body) -> BasicMessageChannel::Handler {
        if (!player) {
            return {};
        }
        return [weak, body](const EncodableValue& message, const Reply& reply) {
            const auto p = weak.lock();
            if (!p) {
                reply(wrapResult({}));
                return;
            }
            body(*p, message, reply);
        };
    };
    serve(messenger, kInstanceApi, "setLooping", suffix,
          handler([](VideoPlayer& p, const EncodableValue& m, const Reply& reply) {
              p.setLooping(boolArgument(m, 0));
              reply(wrapResult({}));
          }));
    serve(messenger, kInstanceApi, "setVolume", suffix,
          handler([](VideoPlayer& p, const EncodableValue& m, const Reply& reply) {
              p.setVolume(doubleArgument(m, 0));
              reply(wrapResult({}));
          }));
    serve(messenger, kInstanceApi, "setPlaybackSpeed", suffix,
          handler([](VideoPlayer& p, const EncodableValue& m, const Reply& reply) {
              p.setPlaybackSpeed(doubleArgument(m, 0));
              reply(wrapResult({}));
          }));
    serve(messenger, kInstanceApi, "play", suffix, handler([](VideoPlayer& p, const EncodableValue&, const Reply& reply) {
              p.play();
              reply(wrapResult({}));
          }));
    serve(messenger, kInstanceApi, "getPosition", suffix,
          handler([](VideoPlayer& p, const EncodableValue&, const Reply& reply) {
              reply(wrapResult(EncodableValue(p.position())));
          }));
    serve(messenger, kInstanceApi, "seekTo", suffix,
          handler([](VideoPlayer& p, const EncodableValue& m, const Reply& reply) {
              // The reply is copied into the completion, so the caller hears back when the seek
              // has ended, not when it was requested.
              p.seekTo(integerArgument(m, 0), [reply] { reply(wrapResult({})); });
          }));
    serve(messenger, kInstanceApi, "pause", suffix, handler([](VideoPlayer& p, const EncodableValue&, const Reply& reply) {
              p.pause();
              reply(wrapResult({}));
          }));
    serve(messenger, kInstanceApi, "dispose", suffix,
          handler([](VideoPlayer& p, const EncodableValue&, const Reply& reply) {
              // On the first dispose, the callback set in configurePlayer has already cleared
              // these channels and the table entry by the time the reply is sent.
              p.dispose();
              reply(wrapResult({}));
          }));
}

// Turns the requested uri into the fully encoded form handed to the engine. An empty or malformed
// uri throws before any player or texture exists, so there is nothing to undo.
QString VideoPlayerPlugin::itemUrl(const CreationOptions& options) const {
    // HTTP headers matter only to network items, which are refused at load anyway.
    const QUrl url(QString::fromStdString(options.uri), QUrl::StrictMode);
    if (options.uri.empty() || !url.isValid()) {
        throw std::invalid_argument("Invalid URL: \"" + options.uri + "\"");
    }
    return url.toString(QUrl::FullyEncoded);
}

// The view finds its player later through the returned id, so there is no texture to register and
// no extra cleanup to pass on.
std::int64_t VideoPlayerPlugin::createPlatformViewPlayerWithOptions(const CreationOptions& options) {
    const QString url = itemUrl(options);
    auto player = std::make_shared<VideoPlayer>(url, options_.playerFactory);
    return configurePlayer(player, {});
}

TexturePlayerIds VideoPlayerPlugin::createTexturePlayerWithOptions(const CreationOptions& options) {
    const QString url = itemUrl(options);
    // The updater keeps a pointer to the texture registry, which therefore has to outlive the
    // player.
    auto updater = std::make_unique<FrameUpdater>(&textures_);
    auto player = std::make_shared<TextureBasedVideoPlayer>(url, options_.playerFactory, std::move(updater),
                                                            options_.displayLinkFactory);
    const std::int64_t textureId = textures_.registerTexture(player);
    // The identifier is known only after registration, and registration needs the finished player,
    // so it is handed over afterwards. It is set before configurePlayer attaches the listener.
    player->setTextureIdentifier(textureId);
    const std::weak_ptr<VideoPlayerPlugin> weak = weak_from_this();
    // Unregisters the texture when the player is disposed. After detach() this does not run,
    // because the callback has been removed.
    const std::int64_t playerId = configurePlayer(player, [weak, textureId] {
        if (const auto self = weak.lock()) {
            self->textures_.unregisterTexture(textureId);
        }
    });
    return {playerId, textureId};
}

// Takes the next id and wires the player up under it. For id 3 the suffix is "3", which ends both
// its call channel names and its event channel name. The disposal callback is set before the
// listener, so cleanup is ready before the first event can be reported.
std::int64_t VideoPlayerPlugin::configurePlayer(const std::shared_ptr<VideoPlayer>& player,
                                                std::function<void()> extraDispose) {
    const std::int64_t id = nextPlayerIdentifier_++;
    playersByIdentifier_[id] = player;
    const std::string suffix = std::to_string(id);
    setUpInstanceApi(messenger_, player, suffix);
    const std::weak_ptr<VideoPlayerPlugin> weak = weak_from_this();
    toolkit::BinaryMessenger* messenger = &messenger_;
    // The messenger is captured as a plain pointer so that the channels can be cleared even if the
    // plugin is gone; it must outlive the player. The player itself is not captured, which would
    // form a cycle.
    player->setOnDisposed([weak, messenger, suffix, id, extraDispose = std::move(extraDispose)] {
        setUpInstanceApi(*messenger, nullptr, suffix);
        if (extraDispose) {
            extraDispose();
        }
        if (const auto self = weak.lock()) {
            // Comes last because it may drop the final reference to the player.
            self->playersByIdentifier_.erase(id);
        }
    });
    // Attaching the listener reports the current status at once, so an item that is already ready
    // or failed sends its event from inside this call.
    player->setEventListener(std::make_shared<EventBridge>(messenger_, kVideoPlayerEventChannelPrefix + suffix));
    return id;
}

void VideoPlayerPlugin::initialize() {
    // Works on a copy because each dispose() erases its entry from the table through the callback,
    // which would invalidate the iteration. The copy also keeps every player alive until its
    // dispose() has returned.
    const auto players = playersByIdentifier_;
    for (const auto& [id, player] : players) {
        player->dispose();
    }
    playersByIdentifier_.clear();
}

// Resolves an asset to a file URL, or to nothing when no resolver is set, it returns an empty
// path, or the path is not an existing file.
std::optional<std::string> VideoPlayerPlugin::fileURLForAssetWithName(const std::string& name,
                                                                      const std::optional<std::string>& package) const {
    if (!options_.assetPath) {
        return std::nullopt;
    }
    // For package "clips" and name "a.mp4" the key is "packages/clips/a.mp4"; without a package it
    // is the bare name.
    const std::string key = package ? "packages/" + *package + "/" + name : name;
    try {
        const QString path = options_.assetPath(key);
        if (path.isEmpty()) {
            return std::nullopt;
        }
        if (!QFileInfo(path).isFile()) {
            return std::nullopt;
        }
        // A relative path from the resolver is made absolute first, so that the URL does not
        // depend on the working directory.
        return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString().toStdString();
    } catch (const std::exception&) {
        // An exception from the resolver counts as an asset that was not found.
        return std::nullopt;
    }
}

// Hands out a shared pointer, so a caller can finish with the player even if it leaves the table
// meanwhile. An unknown id gives null.
std::shared_ptr<VideoPlayer> VideoPlayerPlugin::playerWithIdentifier(std::int64_t id) const {
    const auto it = playersByIdentifier_.find(id);
    return it == playersByIdentifier_.end() ? nullptr : it->second;
}

void VideoPlayerPlugin::detach() {
    // Keeps the destructor from detaching a second time.
    detached_ = true;
    const auto players = std::move(playersByIdentifier_);
    // A moved-from map has unspecified contents; clearing it makes sure later lookups find
    // nothing.
    playersByIdentifier_.clear();
    for (const auto& [id, player] : players) {
        // Both are removed before dispose(), so shutting down sends no events and does not call
        // back into the texture registry or the table.
        player->setOnDisposed({});
        player->setEventListener(nullptr);
        player->dispose();
    }
    setUpPlatformApi(false);
}

}  // namespace host
