/*
 * Paints the small window's bar or pill and handles its gear, hide and drag actions. The window
 * mode decides the look: the pill shows the mark, the name and a short status, while other modes
 * add a hint text and two buttons. A mode change lays the buttons out again and repaints. Window
 * actions are coroutines started from clicks and not awaited there, so each handles its own
 * exceptions.
 */
#include "vantlo/ui/bar_screen.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo {

namespace {

constexpr double kBarRadius = 18;
constexpr double kPillRadius = 26;

}  // namespace

BarScreen::BarScreen(std::shared_ptr<WindowModeController> modes,
                     std::function<void(const std::string&)> onGearChoice, QWidget* parent)
    : QWidget(parent), modes_(std::move(modes)), onGearChoice_(std::move(onGearChoice)) {
    setObjectName(QStringLiteral("barScreen"));
    gear_ = new SpringyIconButton(Glyph::gear, QStringLiteral("Menu"), [this] { openGearMenu(); }, this);
    gear_->setObjectName(QStringLiteral("gearButton"));
    hide_ = new SpringyIconButton(Glyph::minus, QStringLiteral("Hide the bar"), [this] { hideBar(); }, this);
    hide_->setObjectName(QStringLiteral("hideButton"));
    // A mode change need not change the widget's size, so the layout is run by hand; the handler
    // ignores its argument, which makes null fine here.
    listener_ = modes_->addListener([this](const auto&) {
        resizeEvent(nullptr);
        update();
    });
}

// The listener captures this widget, and the shared controller can outlive it.
BarScreen::~BarScreen() { modes_->removeListener(listener_); }

void BarScreen::resizeEvent(QResizeEvent*) {
    const bool bar = mode() != WindowMode::pill;
    // Centres 36-high buttons in the top 68 pixels, giving y = 16 at full height, and keeps them
    // there when the widget is taller.
    const int y = (std::min(height(), 68) - 36) / 2;
    gear_->setVisible(bar);
    hide_->setVisible(bar);
    // Placed from the right edge with a 16 margin and a gap of 8: at a width of 600 the hide
    // button sits at 548 and the gear at 504.
    hide_->move(width() - 16 - 36, y);
    gear_->move(width() - 16 - 36 - 8 - 36, y);
}

void BarScreen::paintEvent(QPaintEvent*) {
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool pill = mode() == WindowMode::pill;
    const QRectF box = pill ? QRectF(rect()) : QRectF(0, 0, width(), std::min(height(), 68));
    const double radius = pill ? kPillRadius : kBarRadius;
    p.setPen(QPen(qcolor(palette.dividerStrong()), 1));
    p.setBrush(qcolor(palette.surfaceElevated()));
    // The half-pixel inset puts the 1-pixel outline on whole pixels inside the widget. The radius
    // is held to half the height, so a pill 40 high is asked for 20 and not 26.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), std::min(radius, box.height() / 2),
                      std::min(radius, box.height() / 2));

    // The mark: an accent ring around a dot.
    const QPointF mark(box.left() + (pill ? 26 : 34), box.center().y());
    p.setPen(QPen(qcolor(palette.accent()), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark, 9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(palette.accent()));
    p.drawEllipse(mark, 4, 4);

    QFont title = font();
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(qcolor(palette.textPrimary()));
    const double textLeft = mark.x() + 20;
    const QString name = QStringLiteral("Quorvane");
    p.drawText(QRectF(textLeft, box.top(), 200, box.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    // Measured in the title font, before the smaller body font takes over, since the text that
    // follows starts where the name ends.
    const double nameWidth = QFontMetricsF(title).horizontalAdvance(name);
    QFont body = font();
    body.setPixelSize(13);
    p.setFont(body);
    p.setPen(qcolor(palette.textSecondary()));
    if (pill) {
        // Starts 10 after the name and is 24 narrower than the space left there, which leaves 14
        // free at the right edge.
        p.drawText(QRectF(textLeft + nameWidth + 10, box.top(), box.right() - textLeft - nameWidth - 24, box.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("ready"));
        return;
    }
    // The hint ends 16 before the gear, so it relies on resizeEvent having placed that button.
    const double right = gear_->x() - 16;
    const double left = textLeft + nameWidth + 16;
    p.setPen(QPen(qcolor(palette.dividerSubtle()), 1));
    p.drawLine(QPointF(left - 8, box.top() + 22), QPointF(left - 8, box.bottom() - 22));
    p.setPen(qcolor(palette.textSecondary()));
    const QString says = QStringLiteral(
        "Recording comes in a later version. The gear opens recent recordings and settings; drag the bar to move it.");
    const QRectF textBox(left, box.top() + 8, right - left, box.height() - 16);
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, says);
}

void BarScreen::mousePressEvent(QMouseEvent* event) {
    // In panel mode, and for other mouse buttons, the press goes on to the default handling and no
    // drag starts.
    if (event->button() == Qt::LeftButton && mode() != WindowMode::panel) {
        startDrag();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

QCoro::Task<void> BarScreen::startDrag() {
    try {
        co_await modes_->chrome().startWindowDrag();
    } catch (...) {
        // The bar stays where it is; nothing to tell the user.
    }
}

QCoro::Task<void> BarScreen::hideBar() {
    try {
        // Nothing after this wait uses a member, so the coroutine doesn't depend on the widget
        // still being there when it resumes.
        co_await modes_->chrome().hideBar();
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to hide bar"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> BarScreen::openGearMenu() {
    // The widget may be destroyed while the menu is open, so after the wait it is reached through
    // this guarded pointer alone.
    QPointer<BarScreen> self(this);
    // A copy held by the coroutine keeps the controller alive until the menu call returns, even
    // when the widget has gone.
    auto modes = modes_;
    std::optional<std::string> choice;
    try {
        choice = co_await modes->chrome().showGearMenu();
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to show gear menu"), QString::fromUtf8(e.what()));
        co_return;
    }
    // Only while the bar is still shown.
    if (!self || !self->isVisible() || !choice) {
        co_return;
    }
    self->onGearChoice_(*choice);
}

}  // namespace vantlo
