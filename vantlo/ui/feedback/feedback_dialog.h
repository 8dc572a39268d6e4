#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "vantlo/analytics/post_hog_sink.h"
#include "vantlo/feedback/feedback_service.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class PaletteButton;
class SegmentedToggle;

inline const QString kFeedbackQueuedText = QStringLiteral("Feedback saved on this computer. We’ll send it when connected.");
inline const QString kFeedbackSentText = QStringLiteral("Thanks — feedback sent.");
// While no feedback service is set up: what the dialog says before and after Send.
inline const QString kFeedbackKeptNote = QStringLiteral(
    "Sending is not set up on this computer: your feedback is kept here, readable only by you, and sent once a "
    "feedback service is set up.");
inline const QString kFeedbackKeptText = QStringLiteral("Feedback kept on this computer. It will be sent later.");

// The feedback dialog's content: type, message, optional e-mail, the diagnostics box and
// Send. Only an unavailable outcome keeps it open, with the text as typed.
class FeedbackBody : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        // Any exception counts as unavailable.
        std::function<QCoro::Task<DeliveryStatus>(FeedbackReport)> submit;
        // Empty: no support address is shown anywhere.
        QString supportEmail;
        // Default: the desktop's URL opener.
        std::function<bool(const QUrl&)> openUrl;
        // No service address is set: feedback is kept on this computer, and the dialog says so.
        bool keptOnComputer = false;
    };

    explicit FeedbackBody(Deps deps, QWidget* parent = nullptr);
    ~FeedbackBody() override;

    // What Send does; completes when the outcome is handled.
    QCoro::Task<void> send();
    void setType(FeedbackType type);
    FeedbackType type() const { return type_; }
    bool sending() const { return sending_; }
    bool failed() const { return failed_; }

    QPlainTextEdit* messageField() const { return message_; }
    QLineEdit* emailField() const { return email_; }
    QCheckBox* attachBox() const { return attach_; }
    PaletteButton* sendButton() const { return send_; }
    PaletteButton* cancelButton() const { return cancel_; }
    PaletteButton* supportButton() const { return support_; }
    QString messageLabel() const;
    QString errorText() const;
    bool errorShown() const;
    // The line that says feedback stays on this computer; null when it can be sent.
    QLabel* keptNote() const { return keptNote_; }
    // The whole form's height, so that the dialog scrolls only in a short window.
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fitDialog();
    void openSupportMail();

    Deps deps_;
    FeedbackType type_ = FeedbackType::problem;
    bool sending_ = false;
    bool failed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QWidget* form_;
    SegmentedToggle* typeToggle_;
    QLabel* messageLabel_;
    QPlainTextEdit* message_;
    QLineEdit* email_;
    QCheckBox* attach_;
    QLabel* error_;
    QLabel* keptNote_ = nullptr;
    PaletteButton* support_ = nullptr;
    PaletteButton* cancel_;
    PaletteButton* send_;
};

struct FeedbackDialog {
    // Opens the dialog over `context`; the feedback service is read from the container
    // when Send is pressed. Completes when the dialog closes.
    static QCoro::Task<void> show(QWidget* context, std::shared_ptr<toolkit::ProviderContainer> container,
                                  QString supportEmail);
};

}  // namespace vantlo
