#include "toolkit/binary_messenger.h"

#include <memory>

#include <QMetaObject>
#include <QtDebug>

namespace toolkit {

namespace {

// Shared by every copy of one reply: answers once, and answers "unhandled" when the
// handler lets the last copy go without answering.
class ReplyState {
public:
    ReplyState(QPointer<QObject> sender, BinaryReply onReply)
        : sender_(std::move(sender)), onReply_(std::move(onReply)) {}
    ~ReplyState() { answer(std::nullopt); }

    void answer(std::optional<ByteBuffer> bytes) {
        if (answered_) {
            return;
        }
        answered_ = true;
        if (!sender_ || !onReply_) {
            return;
        }
        QMetaObject::invokeMethod(
            sender_.data(), [cb = std::move(onReply_), bytes = std::move(bytes)]() mutable { cb(std::move(bytes)); },
            Qt::QueuedConnection);
    }

private:
    QPointer<QObject> sender_;
    BinaryReply onReply_;
    bool answered_ = false;
};

struct ReplyAwaiter {
    BinaryMessenger* messenger;
    std::string channel;
    ByteBuffer message;
    std::optional<ByteBuffer> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        messenger->send(channel, std::move(message), [this, handle](std::optional<ByteBuffer> reply) {
            result = std::move(reply);
            handle.resume();
        });
    }
    std::optional<ByteBuffer> await_resume() { return std::move(result); }
};

}  // namespace

BinaryMessenger::BinaryMessenger() : context_(std::make_unique<QObject>()) {}

BinaryMessenger::~BinaryMessenger() {
    // What lives in the context (plug-ins, channels) may still remove its handlers while it
    // goes, so it goes while the handler table is whole.
    context_.reset();
}

void BinaryMessenger::link(BinaryMessenger& a, BinaryMessenger& b) {
    a.peer_ = &b;
    a.peerContext_ = b.context();
    b.peer_ = &a;
    b.peerContext_ = a.context();
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (handler) {
        handlers_[channel] = std::move(handler);
    } else {
        handlers_.erase(channel);
    }
}

bool BinaryMessenger::hasMessageHandler(const std::string& channel) const { return handlers_.contains(channel); }

void BinaryMessenger::send(const std::string& channel, ByteBuffer message, BinaryReply onReply) {
    auto state = std::make_shared<ReplyState>(QPointer<QObject>(context()), std::move(onReply));
    BinaryReply reply = [state](std::optional<ByteBuffer> bytes) { state->answer(std::move(bytes)); };
    if (!peerContext_) {
        return;  // the reply state answers "unhandled" as it goes
    }
    // Runs only while the peer's context, and so the peer, is alive.
    QMetaObject::invokeMethod(
        peerContext_.data(),
        [peer = peer_, channel, message = std::move(message), reply = std::move(reply)]() mutable {
            peer->deliver(channel, message, std::move(reply));
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<ByteBuffer>> BinaryMessenger::send(std::string channel, ByteBuffer message) {
    // A named awaiter: g++ 12 mishandles aggregate temporaries inside co_await.
    ReplyAwaiter awaiter{this, std::move(channel), std::move(message), std::nullopt};
    std::optional<ByteBuffer> reply = co_await awaiter;
    co_return reply;
}

void BinaryMessenger::deliver(const std::string& channel, const ByteBuffer& message, BinaryReply reply) {
    const auto it = handlers_.find(channel);
    if (it == handlers_.end()) {
        return;
    }
    // Copied: the handler may replace itself while it runs.
    const BinaryMessageHandler handler = it->second;
    try {
        handler(message, std::move(reply));
    } catch (const std::exception& e) {
        qWarning("BinaryMessenger: handler of %s failed: %s", channel.c_str(), e.what());
    } catch (...) {
        qWarning("BinaryMessenger: handler of %s failed", channel.c_str());
    }
}

}  // namespace toolkit
