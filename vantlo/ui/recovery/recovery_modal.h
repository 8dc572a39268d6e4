#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/state/recovery_service.h"

class QLabel;
class QVBoxLayout;

namespace vantlo {

class PaletteButton;

// "2025-03-05 14:07:09.500 · 60 fps · 3024×1964" in local time; the size only when known.
QString recoveryRowText(const SessionMarker& marker);

// The captures a crash cut off, offered once after start: each can be recovered or
// discarded, or all discarded. A row's result replaces its buttons; a discarded row goes
// and the next candidate moves into the five shown.
class RecoveryModal : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kVisibleRows = 5;
    using Recover = std::function<QCoro::Task<std::optional<QString>>(RecoveryCandidate)>;
    using Discard = std::function<QCoro::Task<void>(RecoveryCandidate)>;

    RecoveryModal(std::vector<RecoveryCandidate> candidates, Recover recover, Discard discard, QWidget* parent = nullptr);
    ~RecoveryModal() override;

    QCoro::Task<void> recover(QString id);
    QCoro::Task<void> discard(QString id);
    QCoro::Task<void> discardAll();

    const std::vector<RecoveryCandidate>& remaining() const { return remaining_; }
    bool busy(const QString& id) const { return busy_.count(id) > 0; }
    std::optional<QString> status(const QString& id) const;
    // The rows shown, top to bottom: their description texts.
    QStringList rowTexts() const;
    // The row's buttons for a shown candidate ("Recover", "Discard"), or none.
    PaletteButton* recoverButton(const QString& id) const;
    PaletteButton* discardButton(const QString& id) const;
    // "+ 2 older", or "" while five or fewer remain.
    QString olderText() const;
    PaletteButton* discardAllButton() const { return discardAll_; }
    PaletteButton* closeButton() const { return close_; }

private:
    void rebuild();
    void removeRemaining(const QString& id);
    void close();

    std::vector<RecoveryCandidate> remaining_;
    Recover recover_;
    Discard discard_;
    std::set<QString> busy_;
    std::map<QString, QString> status_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QWidget* rowsHolder_;
    QVBoxLayout* rows_;
    QLabel* older_;
    PaletteButton* discardAll_;
    PaletteButton* close_;
    std::vector<QWidget*> rowWidgets_;
};

// Shows the modal over the root navigator as a dialog that a click on the barrier does
// not close; completes when it closes. Nothing is shown without candidates or a navigator.
QCoro::Task<void> showRecoveryModal(QWidget* context, std::vector<RecoveryCandidate> candidates,
                                    RecoveryModal::Recover recover, RecoveryModal::Discard discard);

// The same, bound to the recovery service: a recovered take is also listed among the
// recent recordings.
QCoro::Task<void> showRecoveryModal(std::shared_ptr<RecoveryService> service,
                                    std::vector<RecoveryCandidate> candidates);

}  // namespace vantlo
