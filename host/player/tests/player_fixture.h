/*
 * Supplies the player tests with movies, a controllable clock and display, and both ends of the
 * channels. Movies generates its files with ffmpeg on first use and keeps them in the build tree
 * for later processes. Host links an application messenger to one with the plug-in registered on
 * it, so a call travels through the real codec and channels and its reply comes back the same way.
 * Replies, events and decoded pictures need a running event loop, which waitUntil and drain
 * provide; playback time stands still until Host::advance moves it.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "host/player/player_messages.h"
#include "test_support/test_support.h"
#include "host/player/video_player_plugin.h"
#include "toolkit/basic_message_channel.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/platform_exception.h"
#include "toolkit/platform_view_registry.h"
#include "toolkit/texture_registry.h"

namespace playertest {

// Runs the event loop until pred holds. The limit only keeps a broken build from hanging
// the suite; nothing is measured.
inline bool waitUntil(const std::function<bool()>& pred) {
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event.
    QElapsedTimer guard;
    guard.start();
    while (!pred()) {
        if (guard.elapsed() > 30000) {
            return false;
        }
        // Handles what is pending for at most 5 ms, then lets the condition be tested again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the loop several times because handling one event can post another. Tests call it before
// checking that something did not happen, such as a second error. It does not wait for work still
// under way on other threads.
inline void drain() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Movies made once per test program with ffmpeg's own sources.
class Movies {
public:
    // The function-local static makes the files on the first call in a process; later calls return
    // the same object.
    static const Movies& get() {
        static const Movies movies;
        return movies;
    }

    // 320 x 240, 30 fps, 3 s, a keyframe every 15 frames, a sine; the time burnt in
    // below the middle and the frame number as 8 bits in a strip along the top (bit 7
    // leftmost, 40 px per bit, white for 1).
    QString clip;
    // Only 90, 180 and 270 are made; another angle gives the path of a file that does not exist.
    QString rotated(int degrees) const { return dir.filePath(QString("rotated-%1.mp4").arg(degrees)); }
    // Pictures whose width is no multiple of 16, stored as the recorder stores a dragged
    // area (60 fps, fragmented, 1 s); one turned a quarter by its display matrix.
    struct OddSize {
        QSize stored;
        int degrees;
        // Names both the movie and its reference picture, so make() and the lookups have to agree
        // on it, as in "odd-200x120-90".
        QString name() const {
            return QString("odd-%1x%2-%3").arg(stored.width()).arg(stored.height()).arg(degrees);
        }
        // A quarter turn swaps the sides: 200 x 120 stored with 90 degrees shows as 120 x 200.
        QSize upright() const { return degrees % 180 == 0 ? stored : stored.transposed(); }
    };
    static std::vector<OddSize> oddSizes() {
        return {{{200, 120}, 0}, {{330, 186}, 0}, {{98, 62}, 0}, {{200, 120}, 90}};
    }
    QString oddSized(const OddSize& o) const { return dir.filePath(o.name() + ".mp4"); }
    QString audioOnly;
    QString garbage;
    QString subtitlesOnly;
    // make() never writes this one; it stands for a file that cannot be found.
    QString missing;
    // 30 fps for 3 s, numbered 0 to 89, which fits the strip's 8 bits.
    static constexpr int kFrames = 90;
    static constexpr std::int64_t kDurationMs = 3000;

    // The player refuses a bare path without a scheme, so paths are handed over as file URLs.
    static QString url(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

    // The frame number of the strip of an upright clip frame.
    static int frameNumber(const QImage& frame) {
        // Reads the centre of each 40 px block, halfway down the 16 px strip, most significant bit
        // first. The threshold in the middle tolerates lossy encoding. Frame 45 is 00101101, so n
        // runs 0, 0, 1, 2, 5, 11, 22, 45. The positions are fixed, so the picture has to be at its
        // original 320 px width.
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            n = n * 2 + (qGray(frame.pixel(40 * bit + 20, 8)) > 128 ? 1 : 0);
        }
        return n;
    }

private:
    // Made once into the build tree and shared by every test process (ctest runs each
    // test on its own): written to a private folder, then renamed into place.
    Movies() : dir(QStringLiteral(QUORVANE_PLAYER_FIXTURES_DIR)) {
        // The paths point into the final folder and are set before the early return, since they
        // are needed whether or not the files have to be made.
        clip = dir.filePath("clip.mp4");
        audioOnly = dir.filePath("sound.m4a");
        garbage = dir.filePath("garbage.mp4");
        subtitlesOnly = dir.filePath("subtitles.mkv");
        missing = dir.filePath("missing.mp4");
        // The marker is written after all the movies, so a folder that has it holds the full set.
        if (QFileInfo::exists(dir.filePath("complete"))) {
            return;
        }
        // Only the parent is created: the rename below needs the folder itself to be absent.
        QDir().mkpath(QFileInfo(dir.path()).path());
        // A sibling of the final folder, so the rename stays within one directory and moves no
        // data.
        QTemporaryDir work(dir.path() + "-XXXXXX");
        EXPECT_TRUE(work.isValid());
        make(QDir(work.path()));
        QFile(QDir(work.path()).filePath("complete")).open(QIODevice::WriteOnly);
        // The rename fails when another process has put its folder in place first. That folder is
        // then used, and this one is removed with the QTemporaryDir. After a successful rename
        // nothing is left under the old name to remove.
        if (QDir().rename(work.path(), dir.path())) {
            work.setAutoRemove(false);
        }
        // Holds whichever process won. A folder without the marker blocks the rename and fails
        // here.
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("complete")));
    }

    static void make(const QDir& out) {
        // The top 16 rows are painted by geq: block floor(X/40) shows bit 7 - block of the frame
        // number N. For N = 45 at X = 100 the block is 2, floor(45/32) = 1 is odd, and the pixel
        // is white. Chroma planes have half the height in yuv420p, so Y < 8 there covers the same
        // rows, and 128 makes them grey. frameNumber() depends on this layout.
        const QString strip =
            "format=yuv420p,geq=lum='if(lt(Y,16),255*mod(floor(N/pow(2,7-floor(X/40))),2),lum(X,Y))'"
            ":cb='if(lt(Y,8),128,cb(X,Y))':cr='if(lt(Y,8),128,cr(X,Y))',"
            "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%{pts\\:hms}'"
            ":x=(w-tw)/2:y=h*0.6:fontsize=28:fontcolor=white:box=1:boxcolor=black";
        const QString clip = out.filePath("clip.mp4");
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=3", "-vf", strip, "-c:v", "libx264", "-preset",
                "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip});
        // As a phone stores them: the pixels turned against the display rotation, which
        // turns them upright again. (ffmpeg's "rotate" tag counts counterclockwise.)
        const std::vector<std::pair<int, QString>> turns = {{90, "transpose=clock"}, {180, "hflip,vflip"},
                                                            {270, "transpose=cclock"}};
        // Three runs for an angle: turn and encode the pixels, attach the rotation, then let
        // ffmpeg render the first picture as the reference. The sound is dropped by -an, so these
        // copies have a picture stream only.
        for (const auto& [degrees, turn] : turns) {
            const QString path = out.filePath(QString("rotated-%1.mp4").arg(degrees));
            const QString turned = out.filePath(QString("turned-%1.mp4").arg(degrees));
            ffmpeg({"-i", clip, "-vf", turn, "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-an", turned});
            // The rotation is kept only by a stream copy.
            ffmpeg({"-i", turned, "-c", "copy", "-metadata:s:v:0", QString("rotate=%1").arg(degrees), path});
            // ffmpeg's own upright first picture, for comparison.
            ffmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra",
                    out.filePath(QString("rotated-%1.bgra").arg(degrees))});
        }
        for (const OddSize& o : oddSizes()) {
            const QString path = out.filePath(o.name() + ".mp4");
            const QString size = QString("%1x%2").arg(o.stored.width()).arg(o.stored.height());
            // An unturned movie is encoded straight to its final name. A turned one goes to an
            // intermediate file first, because its rotation is attached by the stream copy below.
            const QString encoded = o.degrees == 0 ? path : out.filePath(o.name() + "-upright.mp4");
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=60:duration=1", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", "-g", "60", "-movflags", "+frag_keyframe+empty_moov", encoded});
            if (o.degrees != 0) {
                ffmpeg({"-i", encoded, "-c", "copy", "-metadata:s:v:0", QString("rotate=%1").arg(o.degrees), path});
            }
            // ffmpeg applies the display matrix when it decodes, so the raw picture has the
            // upright size, which reference() relies on: 120 x 200 for the turned one.
            ffmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", out.filePath(o.name() + ".bgra")});
        }
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac",
                out.filePath("sound.m4a")});
        QFile junk(out.filePath("garbage.mp4"));
        EXPECT_TRUE(junk.open(QIODevice::WriteOnly));
        // The same byte throughout, so there is no container header to recognise.
        junk.write(QByteArray(4096, '\x5a'));
        junk.close();
        // A container that can be opened but has neither picture nor sound.
        QFile subs(out.filePath("subtitles.srt"));
        EXPECT_TRUE(subs.open(QIODevice::WriteOnly));
        subs.write("1\n00:00:00,000 --> 00:00:01,000\nhello\n");
        subs.close();
        ffmpeg({"-i", out.filePath("subtitles.srt"), out.filePath("subtitles.mkv")});
    }

    // The arguments end up as "-y -loglevel error" followed by the caller's. Without -y ffmpeg
    // would stop to ask before overwriting a file. A failed run is recorded as a test failure, but
    // the remaining files are still attempted.
    static void ffmpeg(QStringList args) {
        args.prepend("-loglevel");
        args.insert(1, "error");
        args.prepend("-y");
        QProcess p;
        p.start("ffmpeg", args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

public:
    // ffmpeg's upright first picture of a rotated copy.
    QImage reference(int degrees, QSize size) const {
        return rawPicture(dir.filePath(QString("rotated-%1.bgra").arg(degrees)), size);
    }
    QImage reference(const OddSize& o) const { return rawPicture(dir.filePath(o.name() + ".bgra"), o.upright()); }

private:
    // Gives a null image when the file is missing or its length does not fit the size, so callers
    // assert on isNull() before comparing.
    static QImage rawPicture(const QString& path, QSize size) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray raw = f.readAll();
        // Four bytes a pixel and no row padding: 320 x 240 needs 307200 bytes.
        if (raw.size() != size.width() * size.height() * 4) {
            return {};
        }
        // On a little-endian machine RGB32 lies in memory as blue, green, red and an unused byte,
        // the order of ffmpeg's bgra, so rows can be copied unconverted.
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            std::memcpy(image.scanLine(y), raw.constData() + static_cast<std::ptrdiff_t>(y) * size.width() * 4,
                        static_cast<std::size_t>(size.width()) * 4);
        }
        return image;
    }

    QDir dir;
};

// A display link the test fires by hand.
class ManualDisplayLink : public host::DisplayLink {
public:
    explicit ManualDisplayLink(std::function<void()> callback) : callback_(std::move(callback)) {}
    bool running() const override { return running_; }
    // Only records the state, so tests can see whether the player wants the link on.
    void setRunning(bool running) override { running_ = running; }
    double duration() const override { return duration_; }
    // The player is not told; tests fire the link afterwards so that the new value is picked up.
    void setDuration(double d) { duration_ = d; }
    // Calls back whether or not the link is running.
    void fire() { callback_(); }

private:
    std::function<void()> callback_;
    bool running_ = false;
    double duration_ = 1.0 / 60.0;
};

// The host's plug-in and the application's end of the link, with a clock the test moves.
struct Host {
    // The two ends are linked in the constructor: tests send and listen on app, the plug-in is
    // registered on host.
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    toolkit::TextureRegistry textures;
    toolkit::PlatformViewRegistry views;
    // In microseconds. Shared with the time source, so the clock lives as long as a player can
    // still read it, and atomic so that a read from another thread is well defined.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1000000);
    // In order of creation, so back() belongs to the newest player. Entries are not removed, so
    // one may be used only while its player lives.
    std::vector<ManualDisplayLink*> links;  // owned by their players
    std::shared_ptr<host::VideoPlayerPlugin> plugin;

    // With manualLinks false the factory is left unset and the plug-in's default applies.
    explicit Host(bool manualLinks = true) {
        toolkit::BinaryMessenger::link(app, host);
        host::VideoPlayerPluginOptions options;
        options.player.audioOutput = false;
        // As the program's asset bundle: keys below the movies' folder; climbing out throws.
        options.assetPath = [](const std::string& key) {
            if (key.find("..") != std::string::npos) {
                throw std::invalid_argument("outside the bundle");
            }
            return QFileInfo(Movies::get().clip).dir().filePath(QString::fromStdString(key));
        };
        options.player.timeSource = [clock = now] { return clock->load(); };
        if (manualLinks) {
            // Captures this, so the Host has to stay where it was built for as long as players can
            // be created.
            options.displayLinkFactory = [this](std::function<void()> callback) {
                auto link = std::make_unique<ManualDisplayLink>(std::move(callback));
                links.push_back(link.get());
                return link;
            };
        }
        plugin = host::VideoPlayerPlugin::registerWith(host, textures, views, std::move(options));
    }
    // Detaches while the messengers and registries the plug-in was registered with still exist;
    // members are destroyed only after this body.
    ~Host() { plugin->detach(); }

    // Moves the clock and nothing else: no event is run and no link fired.
    void advance(std::chrono::microseconds by) { now->fetch_add(by.count()); }

    // The reply list of one operation, sent from the application's end.
    toolkit::EncodableValue call(const std::string& api, const std::string& op, toolkit::EncodableValue message,
                                 const std::string& suffix = {}) {
        const toolkit::BasicMessageChannel channel(host::videoPlayerChannelName(api, op, suffix), app,
                                                   host::VideoPlayerCodec::instance());
        const std::optional<toolkit::EncodableValue> reply = quorvane::testing::runTask(channel.send(std::move(message)));
        // A missing reply becomes a string, which equals no reply list, so a comparison fails with
        // a readable value.
        return reply.value_or(toolkit::EncodableValue("no reply"));
    }

    static toolkit::EncodableValue options(const QString& path) {
        host::CreationOptions o{Movies::url(path).toStdString(), {}};
        return toolkit::EncodableList{toolkit::CustomEncodableValue(o)};
    }

    // Creates a texture player; its ids.
    host::TexturePlayerIds createTexture(const QString& path) {
        const toolkit::EncodableValue reply = call("AVFoundationVideoPlayerApi", "createForTextureView", options(path));
        const auto* list = reply.list();
        // Success is a list of one, an error a list of code, message and details. An error fails
        // the test and gives ids of 0.
        EXPECT_TRUE(list && list->size() == 1) << "an error answer";
        if (!list || list->size() != 1) {
            return {};
        }
        const auto* custom = (*list)[0].getIf<toolkit::CustomEncodableValue>();
        return custom && custom->get<host::TexturePlayerIds>() ? *custom->get<host::TexturePlayerIds>()
                                                               : host::TexturePlayerIds{};
    }
    // Gives -1 for an error reply, without failing the test itself.
    std::int64_t createPlatformView(const QString& path) {
        const toolkit::EncodableValue reply = call("AVFoundationVideoPlayerApi", "createForPlatformView", options(path));
        const auto* list = reply.list();
        return list && list->size() == 1 && (*list)[0].isInteger() ? (*list)[0].integerValue() : -1;
    }
    toolkit::EncodableValue instance(std::int64_t id, const std::string& op, toolkit::EncodableValue argument = {}) {
        toolkit::EncodableValue message;
        // An operation without an argument is sent a null message, not a list holding null. The
        // player's id is the channel suffix, as in "VideoPlayerInstanceApi.play.1".
        if (!argument.isNull()) {
            message = toolkit::EncodableList{std::move(argument)};
        }
        return call("VideoPlayerInstanceApi", op, std::move(message), std::to_string(id));
    }
    std::shared_ptr<host::VideoPlayer> player(std::int64_t id) const { return plugin->playerWithIdentifier(id); }
    // Also waits while no player has the id, and gives false when the limit passes.
    bool initialized(std::int64_t id) {
        return waitUntil([&] { return player(id) && player(id)->isInitialized(); });
    }
};

// Everything one player's event channel delivered, in order.
struct EventLog {
    std::vector<toolkit::EncodableValue> events;
    std::vector<std::string> errors;  // "code: message"
    // Declared last, so it is destroyed before the vectors its callbacks write to.
    std::unique_ptr<toolkit::EventSubscription> subscription;

    EventLog(toolkit::BinaryMessenger& app, std::int64_t playerId) {
        const toolkit::EventChannel channel(host::kVideoPlayerEventChannelPrefix + std::to_string(playerId), app);
        // The callbacks hold this, so a log must not change its address while it is subscribed.
        subscription = channel.listen(
            {}, [this](const toolkit::EncodableValue& e) { events.push_back(e); },
            [this](const std::exception& e) {
                if (const auto* p = dynamic_cast<const toolkit::PlatformException*>(&e)) {
                    errors.push_back(p->code() + ": " + p->message().value_or(""));
                } else {
                    errors.push_back(e.what());
                }
            });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            const auto* kind = e.map() ? e.map()->find(toolkit::EncodableValue("event")) : nullptr;
            // An event without a string name still gets an entry, so positions here match those in
            // events.
            out.push_back(kind && kind->string() ? *kind->string() : "?");
        }
        return out;
    }
    // Null when the key is absent. An index past the end throws, and the event has to be a map.
    const toolkit::EncodableValue* field(std::size_t i, const char* key) const {
        return events.at(i).map()->find(toolkit::EncodableValue(key));
    }
    bool has(const std::string& name) const {
        const auto n = names();
        return std::find(n.begin(), n.end(), name) != n.end();
    }
};

}  // namespace playertest
