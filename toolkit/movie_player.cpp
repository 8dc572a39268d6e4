/*
 * Drives a video player at the other end of a messenger: commands go out as messages with replies,
 * and the player's state comes back as events on a channel named after its id. initialize()
 * creates the remote player, stores the id, subscribes to the events and waits for "initialized"
 * or an error. Wishes such as volume, looping and playing are recorded in the local state first,
 * so those made early are sent once the player is ready. While it plays, a timer polls the
 * position. The destructor clears the shared flag alive_, by which a resumed coroutine can tell
 * that the object is gone.
 */
#include "toolkit/movie_player.h"

#include <cmath>
#include <coroutine>
#include <exception>
#include <stdexcept>

#include <QUrl>
#include <QWidget>
#include <QtDebug>

#include "toolkit/basic_message_channel.h"
#include "toolkit/platform_exception.h"
#include "toolkit/platform_view_registry.h"

namespace toolkit {

namespace {

// Calls under this name are not tied to one player; those under kInstanceApi get the player's id
// appended to the channel name.
constexpr const char* kPlatformApi = "AVFoundationVideoPlayerApi";
constexpr const char* kInstanceApi = "VideoPlayerInstanceApi";

// The custom types of the player's channels, as this end writes and reads them.
struct ViewCreationParams {
    std::int64_t playerId = 0;
};
struct CreationOptions {
    std::string uri;
    EncodableMap httpHeaders;
};
struct TexturePlayerIds {
    std::int64_t playerId = 0;
    std::int64_t textureId = 0;
};

// A missing or non-integer field reads as 0, so a short list is never read past its end.
std::int64_t integerAt(const EncodableList& list, std::size_t i) {
    return i < list.size() && list[i].isInteger() ? list[i].integerValue() : 0;
}

// Adds type bytes 129 to 131 to the standard codec, each followed by a list of the struct's fields
// in declared order. Both ends must agree on the bytes and on that order. Reading covers just 131,
// the type that the answer to createForTextureView carries; other types go to the base class.
class Codec : public StandardMessageCodec {
public:
    static const Codec& instance() {
        static const Codec codec;
        return codec;
    }

    void writeValue(ByteWriter& writer, const EncodableValue& value) const override {
        if (const auto* custom = value.getIf<CustomEncodableValue>()) {
            if (const auto* p = custom->get<ViewCreationParams>()) {
                writer.writeByte(129);
                // integer() picks the 32-bit form when the id fits, so id 7 is written as an int32
                // and an id of 2147483648 as an int64.
                StandardMessageCodec::writeValue(writer, EncodableList{EncodableValue::integer(p->playerId)});
                return;
            }
            if (const auto* o = custom->get<CreationOptions>()) {
                writer.writeByte(130);
                StandardMessageCodec::writeValue(writer, EncodableList{EncodableValue(o->uri), EncodableValue(o->httpHeaders)});
                return;
            }
            if (const auto* ids = custom->get<TexturePlayerIds>()) {
                writer.writeByte(131);
                StandardMessageCodec::writeValue(
                    writer, EncodableList{EncodableValue::integer(ids->playerId), EncodableValue::integer(ids->textureId)});
                return;
            }
        }
        StandardMessageCodec::writeValue(writer, value);
    }

protected:
    EncodableValue readValueOfType(std::uint8_t type, ByteReader& reader) const override {
        if (type == 131) {
            // The type byte has been consumed by now, so the next value in the reader is the field
            // list.
            const EncodableValue fields = readValue(reader);
            const EncodableList* list = fields.list();
            if (!list) {
                throw MessageCorruptedException("Message corrupted: TexturePlayerIds without its fields");
            }
            return CustomEncodableValue(TexturePlayerIds{integerAt(*list, 0), integerAt(*list, 1)});
        }
        return StandardMessageCodec::readValueOfType(type, reader);
    }
};

// Waits for the player's first "initialized" event or its first error.
struct InitAwaiter;

}  // namespace

// A one-shot result shared by the player and the coroutine suspended in initialize(). The first
// finish() wins and later ones do nothing; a null error means success. It is held by shared_ptr,
// so the coroutine's copy stays valid without the player.
struct MoviePlayer::InitWait {
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void finish(std::exception_ptr e) {
        if (done) {
            return;
        }
        done = true;
        error = std::move(e);
        // The handle is cleared before it is resumed, so it is resumed once. The waiting code runs
        // inside this call, which is why done and error must be set beforehand.
        if (auto h = std::exchange(waiter, {})) {
            h.resume();
        }
    }
};

namespace {

struct InitAwaiter {
    std::shared_ptr<MoviePlayer::InitWait> wait;
    // When the outcome came before the co_await, the coroutine goes on without suspending;
    // otherwise it would wait for a finish() that has already happened.
    bool await_ready() const noexcept { return wait->done; }
    // There is room for one waiter; a second would overwrite the first, which would then not be
    // resumed.
    void await_suspend(std::coroutine_handle<> h) { wait->waiter = h; }
    void await_resume() const {
        if (wait->error) {
            std::rethrow_exception(wait->error);
        }
    }
};

// One argument as a list; braced lists inside coroutines trip g++ 12.
EncodableList oneArgument(EncodableValue v) {
    EncodableList list;
    list.push_back(std::move(v));
    return list;
}

MoviePlayerValue::Duration millis(std::int64_t ms) { return std::chrono::milliseconds(ms); }

// Started and not awaited: logs instead of letting an error escape.
QCoro::Task<> runLogged(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning("MoviePlayer: %s failed: %s", what, e.what());
    }
}

}  // namespace

// Sends nothing; the remote player is created by initialize().
MoviePlayer::MoviePlayer(BinaryMessenger& messenger, QString filePath, ViewType viewType)
    : StateNotifier<MoviePlayerValue>(MoviePlayerValue{}),
      messenger_(&messenger),
      filePath_(std::move(filePath)),
      viewType_(viewType) {}

MoviePlayer::~MoviePlayer() {
    *alive_ = false;
    // Covers a player that was not disposed explicitly. A destructor cannot await, so the message
    // is sent directly and its reply ignored, instead of going through call(). Resetting events_
    // first cancels the subscription while the remote player still exists.
    if (playerId_ >= 0 && !disposed_) {
        disposed_ = true;
        events_.reset();
        const std::string name = std::string(kChannelPrefix) + "." + kInstanceApi + ".dispose." + std::to_string(playerId_);
        messenger_->send(name, Codec::instance().encodeMessage({}), BinaryReply{});
    }
}

QCoro::Task<> MoviePlayer::initPlatform(BinaryMessenger& messenger) {
    // Runs without a player, so the channel name ends in ".initialize" and has no id.
    const BasicMessageChannel channel(std::string(kChannelPrefix) + "." + kPlatformApi + ".initialize", messenger,
                                      Codec::instance());
    const std::optional<EncodableValue> reply = co_await channel.send({});
    if (!reply) {
        throw PlatformException("channel-error", "Unable to establish connection on channel: " + channel.name());
    }
}

// Sends one request and unpacks its reply list. One element is the result, for example [null] for
// a call without a value; two or more are an error as code, message and details, so ["busy", "Try
// later", null] throws a PlatformException with code "busy". No reply, a reply that is not a list
// or an empty list counts as a failed connection.
QCoro::Task<EncodableValue> MoviePlayer::call(std::string api, std::string operation, EncodableList arguments,
                                              bool perPlayer) const {
    std::string name = std::string(kChannelPrefix) + "." + api + "." + operation;
    if (perPlayer) {
        name += "." + std::to_string(playerId_);
    }
    const BasicMessageChannel channel(name, *messenger_, Codec::instance());
    EncodableValue message;
    // A call without arguments sends null, not an empty list.
    if (!arguments.empty()) {
        message = EncodableValue(std::move(arguments));
    }
    const std::optional<EncodableValue> reply = co_await channel.send(std::move(message));
    // From here on just locals are used, so the coroutine can finish after the player is gone.
    const EncodableList* list = reply ? reply->list() : nullptr;
    if (!list || list->empty()) {
        throw PlatformException("channel-error", "Unable to establish connection on channel: " + name);
    }
    if (list->size() > 1) {
        const std::string* code = (*list)[0].string();
        const std::string* text = (*list)[1].string();
        // With three or more elements the details are element 2; with exactly two, element 1
        // serves again, which keeps the index in range.
        throw PlatformException(code ? *code : "error", text ? std::optional<std::string>(*text) : std::nullopt,
                                (*list)[2 < list->size() ? 2 : 1]);
    }
    co_return (*list)[0];
}

QCoro::Task<> MoviePlayer::initialize() {
    // A negative id means that no remote player exists. A creation call that threw leaves
    // playerId_ unchanged, so a further attempt passes this check.
    if (playerId_ >= 0) {
        throw std::logic_error("MoviePlayer: initialize runs once");
    }
    // The player may be destroyed while the creation call is pending. This copy of the flag
    // outlives it and is tested before any member is touched again.
    const auto alive = alive_;
    const std::string uri = QUrl::fromLocalFile(filePath_).toString(QUrl::FullyEncoded).toStdString();
    const EncodableValue options = CustomEncodableValue(CreationOptions{uri, {}});
    if (viewType_ == ViewType::texture) {
        const EncodableValue answer = co_await call(kPlatformApi, "createForTextureView", oneArgument(options), false);
        if (!*alive) {
            co_return;
        }
        const auto* custom = answer.getIf<CustomEncodableValue>();
        const auto* ids = custom ? custom->get<TexturePlayerIds>() : nullptr;
        if (!ids) {
            throw PlatformException("channel-error", "createForTextureView answered no ids");
        }
        playerId_ = ids->playerId;
        textureId_ = ids->textureId;
    } else {
        const EncodableValue answer = co_await call(kPlatformApi, "createForPlatformView", oneArgument(options), false);
        if (!*alive) {
            co_return;
        }
        playerId_ = answer.isInteger() ? answer.integerValue() : -1;
    }
    // Must exist before listen() is called, because onEvent() and onError() can report the outcome
    // just to a wait that is already there.
    initWait_ = std::make_shared<InitWait>();
    const auto wait = initWait_;
    // The channel object may be local: the subscription in events_ is what keeps the stream open.
    // Events use the default standard codec, not the Codec above.
    const EventChannel channel(kEventChannelPrefix + std::to_string(playerId_), *messenger_);
    events_ = channel.listen(
        {}, [this](const EncodableValue& event) { onEvent(event); },
        [this](const std::exception& error) { onError(error); });
    InitAwaiter awaiter{wait};
    // Returns once "initialized" has arrived; an error reported first is rethrown here to the
    // caller of initialize().
    co_await awaiter;
}

// The change is made on a copy and stored only if the result differs, so an event that repeats
// known values does not call setState().
void MoviePlayer::update(const std::function<void(MoviePlayerValue&)>& change) {
    MoviePlayerValue next = state();
    change(next);
    if (!(next == state())) {
        setState(std::move(next));
    }
}

void MoviePlayer::onEvent(const EncodableValue& event) {
    const EncodableMap* map = event.map();
    const EncodableValue* kind = map ? map->find(EncodableValue("event")) : nullptr;
    const std::string* name = kind ? kind->string() : nullptr;
    // Anything but a map with a string under "event" is ignored. Past this point map is not null,
    // which the field lookup below relies on.
    if (!name) {
        return;
    }
    const auto field = [map](const char* key) { return map->find(EncodableValue(key)); };
    if (*name == "initialized") {
        const EncodableValue* duration = field("duration");
        const EncodableValue* width = field("width");
        const EncodableValue* height = field("height");
        // A missing or mistyped duration or size becomes 0, and the player still counts as
        // initialized.
        update([&](MoviePlayerValue& v) {
            v.duration = millis(duration && duration->isInteger() ? duration->integerValue() : 0);
            v.size = QSizeF(width && width->isNumber() ? width->numberValue() : 0.0,
                            height && height->isNumber() ? height->numberValue() : 0.0);
            v.isInitialized = true;
        });
        // The state is updated before this, as finish() may run the code awaiting initialize() at
        // once, and that code should find isInitialized set.
        if (initWait_) {
            initWait_->finish(nullptr);
        }
        // What was asked before the player was ready applies now.
        runLogged(setLooping(state().isLooping), "setLooping");
        // Passing the stored volume back changes nothing locally; the call is made for its
        // message, which setVolume() sends now that isInitialized is true.
        runLogged(setVolume(state().volume), "setVolume");
        applyPlayPause();
    } else if (*name == "completed") {
        // Polling stops first. Setting the position to the duration is also what makes a later
        // play() start again from zero.
        if (positionTimer_) {
            positionTimer_->stop();
        }
        update([](MoviePlayerValue& v) {
            v.isPlaying = false;
            v.isCompleted = true;
            v.position = v.duration;
        });
    } else if (*name == "bufferingUpdate") {
        std::vector<std::pair<Duration, Duration>> ranges;
        if (const EncodableValue* values = field("values"); values && values->list()) {
            for (const EncodableValue& range : *values->list()) {
                const EncodableList* pair = range.list();
                if (pair && pair->size() == 2 && (*pair)[0].isInteger() && (*pair)[1].isInteger()) {
                    // Each range comes as start and length, not start and end: [2000, 3000]
                    // becomes 2000 ms to 5000 ms. Entries of another shape are skipped.
                    const std::int64_t start = (*pair)[0].integerValue();
                    ranges.emplace_back(millis(start), millis(start + (*pair)[1].integerValue()));
                }
            }
        }
        // The new ranges replace the old ones, so an event without a list clears them.
        update([&](MoviePlayerValue& v) { v.buffered = ranges; });
    } else if (*name == "bufferingStart") {
        update([](MoviePlayerValue& v) { v.isBuffering = true; });
    } else if (*name == "bufferingEnd") {
        update([](MoviePlayerValue& v) { v.isBuffering = false; });
    } else if (*name == "isPlayingStateUpdate") {
        const EncodableValue* playing = field("isPlaying");
        // The type is tested first because get() throws on any other type; a missing or non-bool
        // field counts as not playing.
        const bool isPlaying = playing && playing->is<bool>() && playing->get<bool>();
        update([isPlaying](MoviePlayerValue& v) {
            v.isPlaying = isPlaying;
            // A report of not playing leaves isCompleted alone, so one that follows "completed"
            // does not erase it.
            if (isPlaying) {
                v.isCompleted = false;
            }
        });
    }
}

void MoviePlayer::onError(const std::exception& error) {
    std::string text = error.what();
    if (const auto* platform = dynamic_cast<const PlatformException*>(&error)) {
        // Prefers the exception's message and falls back on its code when there is none.
        text = platform->message().value_or(platform->code());
    }
    if (positionTimer_) {
        positionTimer_->stop();
    }
    update([&](MoviePlayerValue& v) {
        v.errorDescription = text;
        v.isPlaying = false;
    });
    if (initWait_) {
        // The error is a reference from the callback, so a copy is stored for the waiting
        // coroutine. A PlatformException keeps its code and details; other errors are wrapped as
        // "VideoError". Once initialization has finished, this has no effect.
        initWait_->finish(std::make_exception_ptr(
            dynamic_cast<const PlatformException*>(&error) ? *dynamic_cast<const PlatformException*>(&error)
                                                           : PlatformException("VideoError", text)));
    }
}

// Brings the remote player in line with state().isPlaying. Before initialization it does nothing,
// and the "initialized" event calls it again.
void MoviePlayer::applyPlayPause() {
    if (!state().isInitialized || disposed_) {
        return;
    }
    if (state().isPlaying) {
        // then() discards the answer and so turns the task into the Task<> that runLogged() takes.
        runLogged(call(kInstanceApi, "play", EncodableList(), true).then([](const EncodableValue&) {}), "play");
        if (!positionTimer_) {
            positionTimer_ = std::make_unique<QTimer>();
            // At 100 ms the position is asked for about ten times a second while playing.
            positionTimer_->setInterval(100);
            // Capturing this is fine here because the player owns the timer, and the connection
            // ends with it.
            QObject::connect(positionTimer_.get(), &QTimer::timeout, [this] { pollPosition(); });
        }
        positionTimer_->start();
        // The speed applies only to a playing player.
        runLogged(call(kInstanceApi, "setPlaybackSpeed", oneArgument(EncodableValue(state().playbackSpeed)), true)
                      .then([](const EncodableValue&) {}),
                  "setPlaybackSpeed");
    } else {
        if (positionTimer_) {
            positionTimer_->stop();
        }
        runLogged(call(kInstanceApi, "pause", EncodableList(), true).then([](const EncodableValue&) {}), "pause");
    }
}

void MoviePlayer::pollPosition() {
    if (disposed_) {
        return;
    }
    const auto alive = alive_;
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda object, which is gone by the
    // time the coroutine resumes.
    runLogged(
        [](MoviePlayer* self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            const Duration at = co_await self->position();
            // The flag has to be tested before self is followed; the order of the two conditions
            // matters.
            if (*alive && !self->disposed_) {
                self->update([at](MoviePlayerValue& v) { v.position = at; });
            }
        }(this, alive),
        "position");
}

QCoro::Task<> MoviePlayer::play() {
    // Playing from the end restarts: with position and duration both at 60000 ms it seeks to 0
    // first. The test for a positive duration keeps 0 >= 0 from causing a seek when the length is
    // unknown.
    if (state().isInitialized && state().duration > Duration::zero() && state().position >= state().duration) {
        co_await seekTo(Duration::zero());
    }
    update([](MoviePlayerValue& v) {
        v.isPlaying = true;
        v.isCompleted = false;
    });
    // Before initialization this sends nothing; the isPlaying just stored is acted on when the
    // player becomes ready.
    applyPlayPause();
}

QCoro::Task<> MoviePlayer::pause() {
    update([](MoviePlayerValue& v) { v.isPlaying = false; });
    applyPlayPause();
    co_return;
}

QCoro::Task<> MoviePlayer::seekTo(Duration position) {
    if (disposed_ || playerId_ < 0) {
        co_return;
    }
    // With a duration of 60 s, a request for 75 s becomes 60 s and one for -5 s becomes 0. The
    // inner max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow.
    const Duration target = std::clamp(position, Duration::zero(), std::max(state().duration, Duration::zero()));
    const auto alive = alive_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(target).count();
    co_await call(kInstanceApi, "seekTo", oneArgument(EncodableValue(static_cast<std::int64_t>(ms))), true);
    // The position changes only after the player has answered; if the call throws, the old one
    // stays.
    if (*alive) {
        update([target](MoviePlayerValue& v) {
            v.position = target;
            v.isCompleted = false;
        });
    }
}

QCoro::Task<> MoviePlayer::setVolume(double volume) {
    // NaN would pass through std::clamp unchanged, so non-finite input, infinity included, is
    // turned into 0 first. A volume of 1.7 becomes 1.0.
    const double v = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    update([v](MoviePlayerValue& value) { value.volume = v; });
    if (state().isInitialized && !disposed_) {
        co_await call(kInstanceApi, "setVolume", oneArgument(EncodableValue(v)), true);
    }
}

QCoro::Task<> MoviePlayer::setPlaybackSpeed(double speed) {
    // Thrown inside a coroutine, so the caller sees it on awaiting the task. The stored speed is
    // left as it was.
    if (!std::isfinite(speed) || speed <= 0) {
        throw std::invalid_argument("MoviePlayer: the playback speed must be positive and finite");
    }
    update([speed](MoviePlayerValue& v) { v.playbackSpeed = speed; });
    // While paused the speed is just stored; applyPlayPause() sends it with the next start.
    if (state().isInitialized && state().isPlaying && !disposed_) {
        co_await call(kInstanceApi, "setPlaybackSpeed", oneArgument(EncodableValue(speed)), true);
    }
}

QCoro::Task<> MoviePlayer::setLooping(bool looping) {
    update([looping](MoviePlayerValue& v) { v.isLooping = looping; });
    // Sent even when the value did not change, which the "initialized" event relies on to pass on
    // an earlier wish.
    if (state().isInitialized && !disposed_) {
        co_await call(kInstanceApi, "setLooping", oneArgument(EncodableValue(looping)), true);
    }
}

QCoro::Task<MoviePlayer::Duration> MoviePlayer::position() {
    // Without a remote player to ask, the last known position is the answer.
    if (disposed_ || playerId_ < 0) {
        co_return state().position;
    }
    const EncodableValue ms = co_await call(kInstanceApi, "getPosition", EncodableList(), true);
    co_return millis(ms.isInteger() ? ms.integerValue() : 0);
}

QCoro::Task<> MoviePlayer::dispose() {
    if (disposed_) {
        co_return;
    }
    // Set before the first await, so neither a second dispose() nor the destructor sends another
    // message. Since call() does not look at this flag, the dispose message below still goes out,
    // after the "cancel" that resetting events_ sends.
    disposed_ = true;
    if (positionTimer_) {
        positionTimer_->stop();
    }
    events_.reset();
    if (playerId_ >= 0) {
        co_await call(kInstanceApi, "dispose", EncodableList(), true);
    }
}

std::unique_ptr<QWidget> MoviePlayer::createPlatformView(PlatformViewRegistry& views) const {
    // A view needs the id from initialize(), so the result is null before that and for texture
    // players.
    if (viewType_ != ViewType::platformView || playerId_ < 0) {
        return nullptr;
    }
    const EncodableValue params = CustomEncodableValue(ViewCreationParams{playerId_});
    // The parameters travel as type byte 129 followed by a list holding the player id.
    return views.createView(kViewType, Codec::instance().encodeMessage(params));
}

}  // namespace toolkit
