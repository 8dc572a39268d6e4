/*
 * Puts built content into a framed, themed modal route and closes it again. showDesktopDialogAny
 * wraps the content in a DesktopDialogFrame, pushes that on the navigator found from the context,
 * and resumes with the result that popRouteOf hands over from inside the dialog. Both ends find
 * their navigator by walking up the widget parents. The frame looks its theme up at each paint and
 * resize, so it needs none while it is being built.
 */
#include "vantlo/ui/desktop_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"

namespace vantlo {

RootNavigator* navigatorOf(const QWidget* context) {
    // Starts at the context itself, so a navigator passed in is its own answer; a null context
    // skips the loop and gets the root.
    for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<RootNavigator*>(const_cast<QWidget*>(w))) {
            return nav;
        }
    }
    return rootNavigatorKey.currentState();
}

namespace {

const ThemeScope* themeOf(const QWidget* w) {
    for (; w != nullptr; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const ThemeScope*>(w)) {
            return scope;
        }
    }
    return nullptr;
}

}  // namespace

DesktopDialogFrame::DesktopDialogFrame(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void DesktopDialogFrame::paintEvent(QPaintEvent*) {
    const ThemeScope* scope = themeOf(this);
    if (scope == nullptr) {
        return;
    }
    const DialogTheme theme = scope->dialogTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(theme.border), 1));
    p.setBrush(qcolor(theme.background));
    // Half a pixel in on each side, so the 1 px pen, centred on the path, stays inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.cornerRadius, theme.cornerRadius);
}

void DesktopDialogFrame::resizeEvent(QResizeEvent*) {
    // Content is clipped to the rounded shape, anti-aliased edges drawn by the frame.
    const ThemeScope* scope = themeOf(this);
    const double radius = scope != nullptr ? scope->dialogTheme().cornerRadius : 16;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // The frame's rect serves as the content's, since the layout has no margins.
    content_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QCoro::Task<std::any> showDesktopDialogAny(QWidget* context, std::function<QWidget*()> builder) {
    RootNavigator* navigator = navigatorOf(context);
    if (navigator == nullptr) {
        // Returns before builder() runs, so no widget is made that nobody would own.
        co_return std::any();
    }
    auto* frame = new DesktopDialogFrame(builder());
    co_return co_await navigator->push(Route::dialog(frame, QColor(0, 0, 0, 153), 520, 24));
}

bool popRouteOf(QWidget* inside, std::any result) {
    RootNavigator* navigator = navigatorOf(inside);
    return navigator != nullptr && navigator->popRouteOf(inside, std::move(result));
}

DesktopDialogHeading::DesktopDialogHeading(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* label = new QLabel(title, this);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::WindowText);
    // The title names the dialog for assistive tools.
    label->setAccessibleName(title);
    label->setAccessibleDescription(QStringLiteral("heading"));
    row->addWidget(label, 1);
    // Pops whichever route holds this heading, with the empty default result.
    auto* close = new SpringyIconButton(Glyph::close, QStringLiteral("Close"), [this] { popRouteOf(this); }, this,
                                        32, 16);
    row->addWidget(close, 0, Qt::AlignTop);
}

}  // namespace vantlo
