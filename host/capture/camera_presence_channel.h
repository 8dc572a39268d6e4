#pragma once

#include <QObject>

#include <memory>

#include "toolkit/encodable_value.h"

namespace toolkit {
class BinaryMessenger;
class EventChannel;
class EventSink;
}  // namespace toolkit

namespace host {

class CameraMonitor;

// Tells the application which cameras are present, so that the bar can show a chosen
// camera unplugged and back at once: the list when it starts listening, then again on
// every change the monitor hears. Each event is {"cameras": [{"deviceUid", "deviceLabel"}, …]}.
class CameraPresenceChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* channelName = "com.quorvane.vantlo/cameraPresence";

    CameraPresenceChannel(toolkit::BinaryMessenger& messenger, CameraMonitor& monitor, QObject* parent = nullptr);
    ~CameraPresenceChannel() override;

    // The event for the cameras the monitor knows now.
    toolkit::EncodableValue event() const;

private:
    void send();

    CameraMonitor* monitor_;
    std::unique_ptr<toolkit::EventChannel> channel_;
    std::shared_ptr<toolkit::EventSink> sink_;
};

}  // namespace host
