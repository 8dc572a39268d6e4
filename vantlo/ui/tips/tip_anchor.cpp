/*
 * Wraps a control and shows a tip over it, trying once after the first show event. An attempt
 * passes several checks, claims the tip from the controller and then creates the overlay. The
 * claim is given back with release() either in dismiss(), which also records the tip as seen, or
 * in the destructor, which does not.
 */
#include "vantlo/ui/tips/tip_anchor.h"

#include <QVBoxLayout>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"

namespace vantlo {

TipAnchor::TipAnchor(TipId tip, QWidget* child, bool dimmedBackdrop, const toolkit::ProviderContainer& container,
                     QWidget* parent)
    : QWidget(parent), tip_(tip), child_(child), dimmed_(dimmedBackdrop), container_(container) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

TipAnchor::~TipAnchor() {
    if (overlay_) {
        delete overlay_.data();
        if (controller_) {
            controller_->release(tip_);
        }
    }
}

void TipAnchor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!tried_) {
        // Set before the attempt runs, so hiding and showing again queues no second one, even if
        // the first gave up.
        tried_ = true;
        // Once, after the frame that laid the control out.
        QMetaObject::invokeMethod(this, &TipAnchor::tryShow, Qt::QueuedConnection);
    }
}

void TipAnchor::tryShow() {
    if (!isVisible()) {
        return;
    }
    try {
        controller_ = container_.read(tipsControllerProvider);
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("TipAnchor: no tips controller"), QString::fromUtf8(e.what()));
        return;
    }
    if (!controller_->shouldShow(tip_)) {
        return;
    }
    if (!child_ || !child_->isVisible() || child_->size().isEmpty()) {
        return;
    }
    // The claim comes after every check that can return early, so none of those exits has to
    // release it.
    if (!controller_->tryClaim(tip_)) {
        return;
    }
    QWidget* layer = overlayLayerFor(this);
    // The overlay lives in the layer's coordinates, so the child's corner is mapped through global
    // ones.
    const QRect anchor(layer->mapFromGlobal(child_->mapToGlobal(QPoint(0, 0))), child_->size());
    overlay_ = new TipOverlay(anchor, TipsController::copyFor(tip_), [this] { dismiss(); }, dimmed_, layer,
                              TipColors::fromPalette(AppPaletteContext::palette(this)));
}

void TipAnchor::dismiss() {
    std::shared_ptr<TipsController> controller;
    try {
        controller = container_.read(tipsControllerProvider);
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("TipAnchor: no tips controller"), QString::fromUtf8(e.what()));
    }
    if (overlay_) {
        // Possibly inside the overlay's own button signal: it goes when control returns.
        overlay_->hide();
        overlay_->deleteLater();
        // Clearing the pointer keeps the destructor from releasing the tip a second time.
        overlay_ = nullptr;
    }
    if (!controller) {
        return;
    }
    controller->release(tip_);
    startUnawaited(markSeen(controller), loggingErrorSink());
}

QCoro::Task<void> TipAnchor::markSeen(std::shared_ptr<TipsController> controller) {
    // The tip is copied and the controller is held by value in the coroutine, so finishing does
    // not depend on the anchor still existing.
    const TipId tip = tip_;
    co_await controller->markSeen(tip);
}

}  // namespace vantlo
