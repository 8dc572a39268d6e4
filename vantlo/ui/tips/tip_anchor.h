#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/ui/tips/tip_overlay.h"

namespace vantlo {

// Wraps a control to show its tip once: after the first frame in which the anchor is
// shown, when the tip was never dismissed and no other tip is on screen, a callout is put
// on the window's overlay layer next to the control. "Got it" or a click outside the card
// dismisses and stores it; an anchor that goes while its tip is shown takes the callout
// with it and stores nothing, so the tip comes back with the next anchor.
class TipAnchor : public QWidget {
    Q_OBJECT
public:
    TipAnchor(TipId tip, QWidget* child, bool dimmedBackdrop, const toolkit::ProviderContainer& container,
              QWidget* parent = nullptr);
    ~TipAnchor() override;

    TipId tip() const { return tip_; }
    QWidget* child() const { return child_; }
    // The callout while it is shown.
    TipOverlay* overlay() const { return overlay_; }

    void dismiss();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tryShow();
    QCoro::Task<void> markSeen(std::shared_ptr<TipsController> controller);

    TipId tip_;
    QWidget* child_;
    bool dimmed_;
    const toolkit::ProviderContainer& container_;
    bool tried_ = false;
    QPointer<TipOverlay> overlay_;
    std::shared_ptr<TipsController> controller_;  // as read when the tip was shown
};

}  // namespace vantlo
