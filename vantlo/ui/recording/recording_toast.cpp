/*
 * Shows one toast at a time for the whole process. RecordingToast::show finds a navigator, stops
 * the running timer, takes away the old toast, places the new one in the overlay or in a small
 * window of its own, and starts the timer that removes it. The toast, its host and the timer live
 * in one static ToastState, which show, the timer callback and setClock all change, so they belong
 * on the GUI thread.
 */
#include "vantlo/ui/recording/recording_toast.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/state/ui_clock.h"
#include "vantlo/ui/window_shape.h"

namespace vantlo {

namespace {

constexpr int kRadius = 20;
constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kGlyph = 18;
constexpr int kGap = 8;
const QColor kSurface(0x26, 0x26, 0x2C, 0xF2);

// Used for both measuring and painting; if the two differed, the text would no longer fit the size
// hint.
QFont toastFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    return f;
}

// The toast shown and its removal timer, for the whole process.
struct ToastState {
    // Becomes null by itself if the widget is destroyed elsewhere, so a later show does not touch
    // a dead toast.
    QPointer<RecordingToastView> shown;
    // The navigator whose overlay is used. The overlay pointer below cannot notice its own end, so
    // it is followed only while this is set.
    QPointer<QWidget> host;
    // Null while the toast has a window of its own.
    OverlayLayer* overlay = nullptr;
    std::unique_ptr<quorvane::OneShotTimer> timer;
    std::shared_ptr<UiClock> clock;
};

ToastState& state() {
    static ToastState s;
    return s;
}

// Out of the overlay when it sits there, else the toast's own window goes.
void remove(ToastState& s, RecordingToastView* view) {
    if (view->isWindow()) {
        delete view;
    } else if (s.overlay != nullptr && s.host) {
        s.overlay->remove(view);
    }
}

UiClock& clock() {
    ToastState& s = state();
    return s.clock ? *s.clock : *UiClock::system();
}

}  // namespace

RecordingToastView::RecordingToastView(QString message, QWidget* parent) : QWidget(parent), message_(std::move(message)) {
    setObjectName(QStringLiteral("recordingToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(message_);
}

QSize RecordingToastView::sizeHint() const {
    const QFontMetrics fm(toastFont(font()));
    // For a text 100 px wide: 16 + 18 + 8 + 100 + 16 = 158, and 170 with 6 px of shadow room on
    // both sides.
    const int w = kPadX + kGlyph + kGap + fm.horizontalAdvance(message_) + kPadX;
    const int h = kPadY + std::max(kGlyph, fm.height()) + kPadY;
    return {w + 2 * RecordingToast::kShadow, h + 2 * RecordingToast::kShadow};
}

void RecordingToastView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by the shadow room and moved up 2 px: 4 px stay free above and 8 px below, where the
    // shadow reaches further.
    const QRectF surface = QRectF(rect()).adjusted(RecordingToast::kShadow, RecordingToast::kShadow - 2,
                                                   -RecordingToast::kShadow, -RecordingToast::kShadow - 2);
    // A soft shadow below the surface, a few widening translucent layers.
    p.setPen(Qt::NoPen);
    // The widest layer comes first, and the overlaps grow darker towards the surface. At i = 6 the
    // layer reaches 4.2 px out at the sides and 6.2 px below, inside the room of 6 and 8 px.
    for (int i = RecordingToast::kShadow; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(surface.adjusted(-i * 0.7, -i * 0.3 + 2, i * 0.7, i * 0.7 + 2), kRadius + i * 0.5,
                          kRadius + i * 0.5);
    }
    p.setBrush(kSurface);
    p.drawRoundedRect(surface, kRadius, kRadius);
    const QRectF glyph(surface.left() + kPadX, surface.center().y() - kGlyph / 2.0, kGlyph, kGlyph);
    paintGlyph(p, Glyph::infoCircle, glyph, Qt::white);
    p.setPen(Qt::white);
    p.setFont(toastFont(font()));
    // At the hinted size this leaves exactly the measured text width: 158 - 16 - 18 - 8 - 16 =
    // 100.
    const QRectF text(glyph.right() + kGap, surface.top(), surface.right() - kPadX - glyph.right() - kGap,
                      surface.height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, message_);
}

// The root navigator comes first; the one around the context is looked up only when there is no
// root.
void RecordingToast::show(QWidget* context, const QString& message) {
    RootNavigator* navigator = rootNavigatorKey.currentState();
    if (navigator == nullptr) {
        navigator = navigatorOf(context);
    }
    if (navigator == nullptr) {
        return;
    }
    ToastState& s = state();
    if (s.timer) {
        s.timer->cancel();
    }
    if (s.shown) {
        remove(s, s.shown);
    }
    auto* view = new RecordingToastView(message);
    OverlayLayer& overlay = navigator->overlay();
    const QSize size = view->sizeHint();
    // The height must also hold the bottom inset: a toast 50 px high needs a navigator of at least
    // 74 px.
    if (navigator->width() >= size.width() && navigator->height() >= size.height() + kBottomInset) {
        overlay.insert(view, [view](QSize host) {
            const QSize size = view->sizeHint().boundedTo(host);
            // Adding kShadow + 2 makes up for the 8 px free below the surface, so the visible edge
            // sits kBottomInset above the bottom. In a host 600 px high, a 50 px toast starts at
            // 534 and its surface ends at 576.
            return QRect((host.width() - size.width()) / 2, host.height() - kBottomInset - size.height() + kShadow + 2,
                         size.width(), size.height());
        });
        s.overlay = &overlay;
    } else {
        // The pill's window cannot hold it: a small window of its own just under the pill,
        // which takes no input and no focus.
        view->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowTransparentForInput);
        view->setAttribute(Qt::WA_ShowWithoutActivating);
        // A top-level window is placed in screen coordinates, hence the frame geometry of the
        // navigator's window.
        view->setGeometry(floatingBelow(navigator->window()->frameGeometry(), size, QRect(), kFloatingGap));
        view->show();
        s.overlay = nullptr;
    }
    s.shown = view;
    s.host = navigator;
    // Made on first use from the clock then in force, and reused by later toasts.
    if (!s.timer) {
        s.timer = clock().makeTimer();
    }
    s.timer->start(kLifetime, [view = QPointer<RecordingToastView>(view)] {
        ToastState& now = state();
        // Compared before the removal, which can delete the view and clear both pointers. A newer
        // toast in `shown` is left alone.
        const bool current = now.shown == view;
        if (view) {
            remove(now, view);
        }
        if (current) {
            now.shown = nullptr;
        }
    });
}

RecordingToastView* RecordingToast::current() { return state().shown; }

void RecordingToast::setClock(std::shared_ptr<UiClock> clock) {
    ToastState& s = state();
    // The old timer came from the previous clock; the next show makes one from the new clock.
    s.timer.reset();
    s.clock = std::move(clock);
}

}  // namespace vantlo
