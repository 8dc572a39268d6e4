#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace quorvane {

// A caption job ends because its token was cancelled.
class CaptionCancelledException : public std::exception {
public:
    const char* what() const noexcept override { return "CaptionCancelledException"; }
};

// A caption job's failure that carries only a message; its text form, which the captions
// tab shows, is "Exception: " followed by the message.
class CaptionJobException : public std::runtime_error {
public:
    explicit CaptionJobException(const QString& message)
        : std::runtime_error("Exception: " + message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// No whisper-cli program was found; lists every path tried, in order.
class WhisperNotFoundException : public std::runtime_error {
public:
    explicit WhisperNotFoundException(QStringList searched)
        : std::runtime_error(("WhisperNotFoundException: whisper-cli binary not found. Searched: " +
                              searched.join(QStringLiteral(", ")))
                                 .toStdString()),
          searched_(std::move(searched)) {}
    const QStringList& searched() const { return searched_; }

private:
    QStringList searched_;
};

}  // namespace quorvane
