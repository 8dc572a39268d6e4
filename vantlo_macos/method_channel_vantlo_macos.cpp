/*
 * Carries the capture API over platform channels. A call is encoded, sent on the method channel
 * and its reply decoded by a helper such as statusFrom() or menuFrom(). A stream starts at raw(),
 * which keeps one Broadcast per channel name, and then maps each payload through a reader
 * function. Null replies have a meaning that depends on the call: a dismissed menu, no selection,
 * or, for stopLiveRecording(), an error. Readers signal a payload of the wrong shape by throwing
 * TypeError.
 */
#include "vantlo_macos/method_channel_vantlo_macos.h"

#include <cmath>
#include <sstream>

#include "quorvane_engine/models/keystroke_event.h"
#include "toolkit/platform_exception.h"
#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

// One event channel seen as a broadcast stream: the channel is listened to while at
// least one listener is attached, and cancelled when the last one leaves.
class MethodChannelVantloMacos::Broadcast : public std::enable_shared_from_this<Broadcast> {
public:
    Broadcast(std::string name, toolkit::BinaryMessenger& messenger) : channel_(std::move(name), messenger) {}

    // Kept apart from the constructor because weak_from_this() yields nothing until a shared_ptr
    // owns the object. The callbacks hold weak pointers since the controller that stores them is a
    // member: a strong pointer would make the object own itself, and it would not be freed.
    void init() {
        std::weak_ptr<Broadcast> weak = weak_from_this();
        controller_.setOnListen([weak] {
            if (auto self = weak.lock()) {
                self->subscribe();
            }
        });
        controller_.setOnCancel([weak] {
            if (auto self = weak.lock()) {
                // Destroying the subscription ends the listen on the channel; the next first
                // listener goes through subscribe() again.
                self->subscription_.reset();
            }
        });
    }

    // Every call returns a new view over the same controller, so listeners that came through
    // separate calls still share one channel subscription.
    EventStream<EncodableValue> stream() {
        auto self = shared_from_this();
        return EventStream<EncodableValue>([self](StreamListener<EncodableValue> listener) {
            // Held in a shared_ptr so that the cancel lambda capturing it stays copyable.
            std::shared_ptr<StreamSubscription> inner = self->controller_.stream().listen(
                std::move(listener.onData), std::move(listener.onError), std::move(listener.onDone));
            // The subscription keeps the channel's broadcast alive.
            return std::make_unique<StreamSubscription>([self, inner] { inner->cancel(); });
        });
    }

private:
    // Feeds the channel's data, errors and end into the controller. The callbacks look the object
    // up through a weak pointer, so one that arrives after the Broadcast is gone does nothing.
    void subscribe() {
        std::weak_ptr<Broadcast> weak = weak_from_this();
        subscription_ = channel_.listen(
            EncodableValue(),
            [weak](const EncodableValue& event) {
                if (auto self = weak.lock()) {
                    self->controller_.add(event);
                }
            },
            [weak](const std::exception& error) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // The error comes as a reference to the base class, and make_exception_ptr(error)
                // would copy just that base part. Testing for the two channel exceptions first
                // keeps their type for the listener; another error keeps only its what() text.
                if (const auto* p = dynamic_cast<const toolkit::PlatformException*>(&error)) {
                    self->controller_.addError(std::make_exception_ptr(*p));
                } else if (const auto* m = dynamic_cast<const toolkit::MissingPluginException*>(&error)) {
                    self->controller_.addError(std::make_exception_ptr(*m));
                } else {
                    self->controller_.addError(std::make_exception_ptr(std::runtime_error(error.what())));
                }
            },
            [weak] {
                if (auto self = weak.lock()) {
                    self->controller_.close();
                }
            });
    }

    toolkit::EventChannel channel_;
    StreamController<EncodableValue> controller_;
    // Non-null from subscribe() until the last listener leaves.
    std::unique_ptr<toolkit::EventSubscription> subscription_;
};

namespace {

// The result refers into event, so it is usable only while event lives. The what text names the
// payload in the error, as in "cursor sample: expected Map, got ...".
const EncodableMap& eventMap(const EncodableValue& event, const char* what) {
    const EncodableMap* map = event.map();
    if (map == nullptr) {
        throw TypeError(std::string(what) + ": expected Map, got " + event.typeName());
    }
    return *map;
}

// A missing key and a value of another type both end in TypeError, with different messages.
// Nothing is rounded: 9.5 for "timestampMicros" is refused. wrongType() does not return, so
// integerValue() is read from integers only.
std::int64_t requiredInt(const CaptureMapReader& r, const std::string& key) {
    const EncodableValue* v = r.value(key);
    if (v == nullptr) {
        throw TypeError("\"" + key + "\": required int is missing");
    }
    if (!v->isInteger()) {
        CaptureMapReader::wrongType(key, *v, "int");
    }
    return v->integerValue();
}

// The value as text, the way the plug-in's own language prints it.
std::string textOf(const EncodableValue& v) {
    if (const auto* s = v.string()) {
        return *s;
    }
    if (v.isInteger()) {
        return std::to_string(v.integerValue());
    }
    if (const auto* d = v.getIf<double>()) {
        // Whole doubles keep their ".0", so 3.0 gives "3.0" while the integer 3 gives "3". The
        // checks also guard the cast below: converting a NaN, an infinity or a value beyond the
        // 64-bit range would be undefined, and 1e15 is well inside that range.
        if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 1e15) {
            std::ostringstream out;
            out << static_cast<std::int64_t>(*d) << ".0";
            return out.str();
        }
        std::ostringstream out;
        // Seventeen significant digits let any finite double be read back unchanged; the default
        // of six would turn 1234.5678 into 1234.57.
        out.precision(17);
        out << *d;
        return out.str();
    }
    if (const auto* b = v.getIf<bool>()) {
        return *b ? "true" : "false";
    }
    // Lists, maps and other remaining kinds are shown by their type name, not by their content.
    return v.typeName();
}

// A null answer goes to the codec as nullopt, so the codec decides what it means, just as it does
// for unknown names. Only an answer that is neither null nor a string throws, with the method's
// name in the message.
PermissionStatus statusFrom(const EncodableValue& answer, const std::string& method) {
    if (answer.isNull()) {
        return PermissionStatusCodec::fromWire(std::nullopt);
    }
    const std::string* s = answer.string();
    if (s == nullptr) {
        throw TypeError(method + ": expected String, got " + answer.typeName());
    }
    return PermissionStatusCodec::fromWire(*s);
}

// Shared by the three config menus. A null answer becomes a cancelled result without a config. A
// map goes to the result type's own fromJson(), and an answer that is neither is refused by
// stringKeyedMap().
template <typename Result>
Result menuFrom(const EncodableValue& answer, const std::string& method) {
    if (answer.isNull()) {
        return Result(true, std::nullopt);
    }
    return Result::fromJson(CaptureMapReader::stringKeyedMap(answer, method));
}

// An absent config becomes an explicit null value, not an empty map, so the two stay distinct on
// the wire.
template <typename Config>
EncodableValue mapOrNull(const std::optional<Config>& config) {
    return config ? EncodableValue(config->toJson()) : EncodableValue();
}

}  // namespace

MethodChannelVantloMacos::MethodChannelVantloMacos(toolkit::BinaryMessenger& messenger)
    : messenger_(&messenger), channel_(kChannelName, messenger) {}

MethodChannelVantloMacos::~MethodChannelVantloMacos() = default;

// The name is taken by value because the coroutine may suspend after the caller's temporary string
// is gone. It is copied, not moved, into invokeMethod() since statusFrom() needs it once the reply
// is in.
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::status(std::string method) {
    const EncodableValue answer = co_await channel_.invokeMethod(method);
    co_return statusFrom(answer, method);
}

// Discards the reply, but awaits it, so an error from the channel still reaches whoever awaits
// this task.
QCoro::Task<void> MethodChannelVantloMacos::call(std::string method, EncodableValue arguments) {
    co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

// The permission wrappers are not coroutines: they hand back the task of status() or call(), which
// works because those keep their arguments in their own frames.
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::getScreenRecordingPermission() {
    return status("getScreenRecordingPermission");
}
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::getMicrophonePermission() {
    return status("getMicrophonePermission");
}
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::getAccessibilityPermission() {
    return status("getAccessibilityPermission");
}
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::getCameraPermission() { return status("getCameraPermission"); }
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::requestScreenRecordingPermission() {
    return status("requestScreenRecordingPermission");
}
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::requestMicrophonePermission() {
    return status("requestMicrophonePermission");
}
QCoro::Task<PermissionStatus> MethodChannelVantloMacos::requestCameraPermission() {
    return status("requestCameraPermission");
}
QCoro::Task<void> MethodChannelVantloMacos::requestAccessibilityPermission() {
    return call("requestAccessibilityPermission");
}
QCoro::Task<void> MethodChannelVantloMacos::showScreenRecordingPermissionGuide() {
    return call("showScreenRecordingPermissionGuide");
}
QCoro::Task<void> MethodChannelVantloMacos::showAccessibilityPermissionGuide() {
    return call("showAccessibilityPermissionGuide");
}

QCoro::Task<std::map<std::string, StockCursorImage>> MethodChannelVantloMacos::getStockCursorImages() {
    const std::string method = "getStockCursorImages";
    const EncodableValue answer = co_await channel_.invokeMethod(method);
    co_return StockCursorImage::fromAnswer(answer);
}

QCoro::Task<CameraMenuResult> MethodChannelVantloMacos::showCameraMenu(std::optional<CameraConfig> current) {
    const std::string method = "showCameraMenu";
    // The config is the whole argument, not an entry under a key, so the plug-in receives either
    // the config's map or null.
    const EncodableValue answer = co_await channel_.invokeMethod(method, mapOrNull(current));
    co_return menuFrom<CameraMenuResult>(answer, method);
}

QCoro::Task<MicrophoneMenuResult> MethodChannelVantloMacos::showMicrophoneMenu(
    std::optional<MicrophoneConfig> current) {
    const std::string method = "showMicrophoneMenu";
    const EncodableValue answer = co_await channel_.invokeMethod(method, mapOrNull(current));
    co_return menuFrom<MicrophoneMenuResult>(answer, method);
}

QCoro::Task<SystemAudioMenuResult> MethodChannelVantloMacos::showSystemAudioMenu(
    std::optional<SystemAudioConfig> current) {
    const std::string method = "showSystemAudioMenu";
    const EncodableValue answer = co_await channel_.invokeMethod(method, mapOrNull(current));
    co_return menuFrom<SystemAudioMenuResult>(answer, method);
}

// Only null means no device; an empty string would be passed on as an id.
QCoro::Task<std::optional<std::string>> MethodChannelVantloMacos::showDeviceMenu() {
    const std::string method = "showDeviceMenu";
    const EncodableValue answer = co_await channel_.invokeMethod(method);
    if (answer.isNull()) {
        co_return std::nullopt;
    }
    const std::string* id = answer.string();
    if (id == nullptr) {
        throw TypeError(method + ": expected String, got " + answer.typeName());
    }
    co_return *id;
}

QCoro::Task<std::optional<RegionSelection>> MethodChannelVantloMacos::selectRegion() {
    const std::string method = "selectRegion";
    const EncodableValue answer = co_await channel_.invokeMethod(method);
    // Null is an ordinary outcome here, while an answer that is neither null nor a map throws in
    // stringKeyedMap().
    if (answer.isNull()) {
        co_return std::nullopt;
    }
    co_return RegionSelection::fromMap(CaptureMapReader::stringKeyedMap(answer, method));
}

QCoro::Task<std::optional<PickedSource>> MethodChannelVantloMacos::pickSource(RecordingSource kind) {
    const std::string method = "pickSource";
    // Only window has a name of its own; every other kind, area included, is sent as "screen".
    EncodableMap arguments{{"kind", kind == RecordingSource::window ? "window" : "screen"}};
    const EncodableValue answer = co_await channel_.invokeMethod(method, std::move(arguments));
    if (answer.isNull()) {
        co_return std::nullopt;
    }
    co_return PickedSource::fromMap(CaptureMapReader::stringKeyedMap(answer, method));
}

QCoro::Task<void> MethodChannelVantloMacos::startLiveRecording(RecordingSettings settings, std::string outputPath,
                                                               std::optional<RegionSelection> region) {
    EncodableMap request = settings.toJson();
    // These entries are written after the settings, so they replace any key of the same name that
    // toJson() produced. The size is fixed: a region of 300 by 200 still goes out with width 1920
    // and height 1080.
    request.insertOrAssign("outputPath", std::move(outputPath));
    request.insertOrAssign("width", 1920);
    request.insertOrAssign("height", 1080);
    // Without a region the key is left out altogether, unlike "microphone" in
    // startDeviceRecording(), which is sent as null.
    if (region) {
        request.insertOrAssign("region", region->toMap());
    }
    return call("startLiveRecording", std::move(request));
}

QCoro::Task<void> MethodChannelVantloMacos::startDeviceRecording(std::string deviceId,
                                                                 std::optional<MicrophoneConfig> microphone,
                                                                 std::string outputPath) {
    // Device audio is requested on every call; no parameter turns it off.
    EncodableMap request{{"deviceId", std::move(deviceId)},
                         {"captureDeviceAudio", true},
                         {"microphone", mapOrNull(microphone)},
                         {"outputPath", std::move(outputPath)}};
    return call("startDeviceRecording", std::move(request));
}

QCoro::Task<RecordingResult> MethodChannelVantloMacos::stopLiveRecording() {
    const std::string method = "stopLiveRecording";
    const EncodableValue answer = co_await channel_.invokeMethod(method);
    // Stopping has to yield a recording, so null is raised as an error here, where the menus and
    // pickers treat it as no choice.
    if (answer.isNull()) {
        throw std::logic_error("stopLiveRecording returned null");
    }
    co_return RecordingResult::fromMap(CaptureMapReader::stringKeyedMap(answer, method));
}

QCoro::Task<void> MethodChannelVantloMacos::pauseRecording() { return call("pauseRecording"); }
QCoro::Task<void> MethodChannelVantloMacos::resumeRecording() { return call("resumeRecording"); }
QCoro::Task<void> MethodChannelVantloMacos::startMicMonitor(MicrophoneConfig microphone) {
    return call("startMicMonitor", microphone.toJson());
}
QCoro::Task<void> MethodChannelVantloMacos::stopMicMonitor() { return call("stopMicMonitor"); }
QCoro::Task<void> MethodChannelVantloMacos::startSleepObserver() { return call("startSleepObserver"); }
QCoro::Task<void> MethodChannelVantloMacos::registerRecordingHotkeys() { return call("registerRecordingHotkeys"); }
QCoro::Task<void> MethodChannelVantloMacos::unregisterRecordingHotkeys() {
    return call("unregisterRecordingHotkeys");
}

// Looking up a new name inserts an empty pointer, which is then filled once and reused by later
// calls. init() has to run before the stream is handed out, because its callbacks are what open
// and close the channel. Asking for a stream does not contact the plug-in; the first listener
// does.
EventStream<EncodableValue> MethodChannelVantloMacos::raw(const std::string& channel) {
    auto& broadcast = broadcasts_[channel];
    if (!broadcast) {
        broadcast = std::make_shared<Broadcast>(channel, *messenger_);
        broadcast->init();
    }
    return broadcast->stream();
}

// The position and time are required, the rest is optional. For example, x 12, y 3.5,
// timestampMicros 40 and state "iBeam" give the point (12.0, 3.5) at 40, not clicked, with the
// iBeam cursor.
quorvane::CursorPosition MethodChannelVantloMacos::cursorFromEvent(const EncodableValue& event) {
    const CaptureMapReader r(eventMap(event, "cursor sample"));
    const double x = r.requiredNumber("x");
    const double y = r.requiredNumber("y");
    const std::int64_t t = requiredInt(r, "timestampMicros");
    const bool clicked = r.optionalBool("isClicked").value_or(false);
    const std::optional<std::string> state = r.optionalString("state");
    // The view borrows the characters of state, which lives until the function returns.
    return quorvane::CursorPosition(x, y, t, clicked,
                                    quorvane::CursorStateWire::fromWireName(
                                        state ? std::optional<std::string_view>(*state) : std::nullopt));
}

// The time is required, but a missing label becomes an empty string.
quorvane::KeystrokeEvent MethodChannelVantloMacos::keystrokeFromEvent(const EncodableValue& event) {
    const CaptureMapReader r(eventMap(event, "keystroke"));
    const std::int64_t t = requiredInt(r, "timestampMicros");
    return quorvane::KeystrokeEvent(t, r.optionalString("label").value_or(""));
}

// Falls back to a fixed text instead of throwing, so that news of a failed recording reaches the
// listener even when the payload is malformed. A message of 42 gives "42"; a bare string, a map
// without a message or a null message gives the fallback.
std::string MethodChannelVantloMacos::recordingErrorFromEvent(const EncodableValue& event) {
    if (const EncodableMap* map = event.map()) {
        const EncodableValue* message = map->find(EncodableValue("message"));
        if (message != nullptr && !message->isNull()) {
            return textOf(*message);
        }
    }
    return "Recording stopped unexpectedly.";
}

// Integers count as numbers too, and the value is not clamped: -1 comes out as -1.0.
double MethodChannelVantloMacos::micLevelFromEvent(const EncodableValue& event) {
    if (!event.isNumber()) {
        throw TypeError("micLevel: expected num, got " + event.typeName());
    }
    return event.numberValue();
}

// Returns a copy, so the result may outlive the event.
EncodableMap MethodChannelVantloMacos::mapFromEvent(const EncodableValue& event) {
    return eventMap(event, "event");
}

// When the reader throws, the listener gets an error event and the stream goes on with the next
// sample.
EventStream<quorvane::CursorPosition> MethodChannelVantloMacos::cursorStream() {
    return raw(kCursorChannel).map<quorvane::CursorPosition>(&cursorFromEvent);
}
EventStream<quorvane::KeystrokeEvent> MethodChannelVantloMacos::keystrokeStream() {
    return raw(kKeystrokesChannel).map<quorvane::KeystrokeEvent>(&keystrokeFromEvent);
}
EventStream<std::string> MethodChannelVantloMacos::recordingErrorStream() {
    return raw(kRecordingErrorChannel).map<std::string>(&recordingErrorFromEvent);
}
EventStream<std::string> MethodChannelVantloMacos::recordingNoticeStream() {
    // Stricter than the error stream: the message must be a string, so 42 is refused here although
    // recordingErrorFromEvent() would turn it into text.
    return raw(kRecordingNoticeChannel).map<std::string>([](const EncodableValue& event) {
        const EncodableMap* map = event.map();
        const EncodableValue* message = map != nullptr ? map->find(EncodableValue("message")) : nullptr;
        if (message == nullptr || message->string() == nullptr) {
            throw TypeError("recordingNotice: expected a message");
        }
        return textOf(*message);
    });
}
EventStream<std::vector<CameraConfig>> MethodChannelVantloMacos::cameraPresenceStream() {
    // A single entry that is not a map fails the whole event, so listeners do not see a partial
    // list. An empty list is valid and gives an empty vector.
    return raw(kCameraPresenceChannel).map<std::vector<CameraConfig>>([](const EncodableValue& event) {
        const EncodableValue* cameras = eventMap(event, "cameraPresence").find(EncodableValue("cameras"));
        if (cameras == nullptr || cameras->list() == nullptr) {
            throw TypeError("cameraPresence: expected a list of cameras");
        }
        std::vector<CameraConfig> present;
        for (const EncodableValue& camera : *cameras->list()) {
            present.push_back(CameraConfig::fromJson(eventMap(camera, "camera")));
        }
        return present;
    });
}
EventStream<double> MethodChannelVantloMacos::micLevelStream() {
    return raw(kMicLevelChannel).map<double>(&micLevelFromEvent);
}
EventStream<EncodableMap> MethodChannelVantloMacos::sleepEvents() {
    return raw(kSleepChannel).map<EncodableMap>(&mapFromEvent);
}
EventStream<EncodableMap> MethodChannelVantloMacos::hotkeyEvents() {
    return raw(kHotkeysChannel).map<EncodableMap>(&mapFromEvent);
}

}  // namespace vantlo
