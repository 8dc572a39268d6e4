/*
 * Sends the list of cameras over an event channel, once when a listener arrives and again whenever
 * the monitor signals a change. The stream handler keeps the listener's sink, and send() builds
 * each event afresh from the monitor. The monitor is held by a plain pointer and must outlive any
 * call that asks for an event.
 */
#include "host/capture/camera_presence_channel.h"

#include <QPointer>

#include "host/capture/camera_monitor.h"
#include "toolkit/event_channel.h"

namespace host {

using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

CameraPresenceChannel::CameraPresenceChannel(toolkit::BinaryMessenger& messenger, CameraMonitor& monitor,
                                             QObject* parent)
    : QObject(parent), monitor_(&monitor), channel_(std::make_unique<toolkit::EventChannel>(channelName, messenger)) {
    // The handlers hold a guarded pointer, so a call that comes after this object is gone does
    // nothing.
    QPointer<CameraPresenceChannel> self(this);
    channel_->setStreamHandler({[self](const EncodableValue&, std::shared_ptr<toolkit::EventSink> sink) {
                                    if (!self) return;
                                    self->sink_ = std::move(sink);
                                    self->send();
                                },
                                [self](const EncodableValue&) {
                                    if (self) self->sink_ = nullptr;
                                }});
    connect(monitor_, &CameraMonitor::changed, this, &CameraPresenceChannel::send);
}

CameraPresenceChannel::~CameraPresenceChannel() = default;

EncodableValue CameraPresenceChannel::event() const {
    EncodableList cameras;
    // On a monitor that hears nothing, this call may itself scan and emit changed(), which enters
    // send() again before this event is finished.
    for (const CameraDevices::Device& d : monitor_->devices()) {
        cameras.push_back(EncodableMap{{"deviceUid", d.uid.toStdString()}, {"deviceLabel", d.label.toStdString()}});
    }
    return EncodableMap{{"cameras", std::move(cameras)}};
}

void CameraPresenceChannel::send() {
    // Nobody listening: the next listener is sent the list as it is then.
    if (sink_ && sink_->isActive()) {
        sink_->success(event());
    }
}

}  // namespace host
