#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace host {

class PipeWireFrames;
class PortalScreenCast;

// A recording's screen on a Wayland desktop: the portal session (the desktop shows its own
// picker unless a kept permission answers for it) and the stream's pictures, written into a
// named pipe with the wall-clock times the desktop took them, for each segment's grabber. An area
// is the monitor's stream cropped to the rectangle. Ends the session when it goes.
class WaylandCapture : public QObject {
    Q_OBJECT
public:
    struct Request {
        bool window = false;  // a window rather than a monitor, where the portal offers windows
        QRect area;           // in the stream's pixels; empty: all of it
        int fps = 60;
        QString pipeDirectory;  // where the picture pipe is made; empty: the session's runtime folder
    };

    explicit WaylandCapture(QObject* parent = nullptr);
    ~WaylandCapture() override;

    // Empty when the pictures flow; else why not ("cancelled" when the picker was closed).
    QCoro::Task<QString> start(Request request);

    // Called on this object's thread, with positions in the stream's pixels.
    void setCursorCallback(std::function<void(std::int64_t realtimeMicros, int x, int y)> callback);
    // Called on this object's thread when the desktop stops the stream (its "stop sharing").
    void setEndedCallback(std::function<void()> callback);

    // The present segment's grabber gets the end of its pictures after the last one given;
    // the next segment's grabber is written to again.
    void endPictures();
    void acceptPictures();

    QSize size() const;          // of the pictures written (even)
    QRect sourceRect() const;    // the part of the stream they show
    QString pixelFormat() const; // ffmpeg's name
    QString pipePath() const;
    bool cursorFromMetadata() const;  // the portal gives the pointer apart from the picture
    std::int64_t picturesReceived() const;

    // Whether this desktop has a screen-cast portal.
    static bool available();

private:
    std::unique_ptr<PortalScreenCast> portal_;
    std::unique_ptr<PipeWireFrames> frames_;
    std::function<void(std::int64_t, int, int)> cursorCallback_;
    std::function<void()> endedCallback_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool metadata_ = false;
};

}  // namespace host
