#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "toolkit/byte_stream.h"

namespace toolkit {

// Answers one message, at most once. No answer (std::nullopt) means nobody handled it.
using BinaryReply = std::function<void(std::optional<ByteBuffer>)>;
using BinaryMessageHandler = std::function<void(const ByteBuffer& message, BinaryReply reply)>;

// One end of a two-ended message link: what one end sends on a named channel reaches the
// handler its peer set for that name, and the handler's reply comes back. Deliveries and
// replies always go through the event loop, never re-entering the sender, so the host
// and the application behave as if the other were across a process boundary.
class BinaryMessenger {
public:
    BinaryMessenger();
    ~BinaryMessenger();
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;

    // Lives exactly as long as this messenger: work queued on it is dropped when the
    // messenger goes away.
    QObject* context() const { return context_.get(); }

    // Joins two messengers; each is the other's only peer.
    static void link(BinaryMessenger& a, BinaryMessenger& b);

    // One handler per channel name; an empty handler removes it.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);
    bool hasMessageHandler(const std::string& channel) const;

    // onReply runs once from the event loop: with the answer, or std::nullopt when the
    // peer is missing, has no handler for the channel, or its handler dropped or failed
    // to answer. When this messenger dies first the reply is dropped.
    void send(const std::string& channel, ByteBuffer message, BinaryReply onReply);
    QCoro::Task<std::optional<ByteBuffer>> send(std::string channel, ByteBuffer message);

private:
    void deliver(const std::string& channel, const ByteBuffer& message, BinaryReply reply);

    std::unique_ptr<QObject> context_;
    BinaryMessenger* peer_ = nullptr;
    QPointer<QObject> peerContext_;  // null once the peer is gone
    std::unordered_map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace toolkit
