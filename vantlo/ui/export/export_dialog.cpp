/*
 * Lets the user pick export settings and hands them back, or nothing when cancelled.
 * showExportDialog frames the dialog, pushes it on the navigator and awaits the route's result.
 * Inside, a control builds a changed copy of settings_ and passes it to change(); refresh() then
 * writes the whole state back into controls, texts and estimate, so the widgets hold no settings
 * of their own that count. New texts and new widths can alter the content's natural height, which
 * retargetHeight() animates and placeInRoute() applies to the surrounding frame. finish() reports
 * the outcome once and pops the route later, from the event loop.
 */
#include "vantlo/ui/export/export_dialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <any>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/export/export_segmented_button.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo {

using quorvane::CompressionTier;
using quorvane::ExportDestination;
using quorvane::ExportFormat;
using quorvane::ExportResolution;
using quorvane::ExportSettings;

namespace {

// Writes all four channels, alpha included, as integers in 0..255, so an opaque colour ends in
// 255.
QString css(uint32_t argb) {
    const QColor c = qcolor(argb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Lets the keyboard reach a springy icon button, which answers the pointer only: Tab
// stops on it (drawn selected while it has the focus) and Space or Enter presses it.
class KeyboardPress : public QObject {
public:
    // The target is the QObject parent, so the filter is deleted with the button and callers need
    // not keep the pointer.
    KeyboardPress(SpringyIconButton* target, std::function<void()> press)
        : QObject(target), target_(target), press_(std::move(press)) {
        target->button().setFocusPolicy(Qt::StrongFocus);
        // Focus given to the outer widget lands on the inner button, which is the one the filter
        // watches.
        target->setFocusProxy(&target->button());
        target->button().installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusIn:
                target_->setSelected(true);
                break;
            case QEvent::FocusOut:
                target_->setSelected(false);
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                    // A copy: the press may close the dialog that owns this filter.
                    const auto press = press_;
                    press();
                    // Swallows the key. An Enter left unhandled could travel up to
                    // ExportDialog::keyPressEvent, which would export on top of the press.
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    SpringyIconButton* target_;
    std::function<void()> press_;
};

enum class SectionIcon { destination, format, resolution, quality, frameRate };

// The small line icon in front of a section title.
class SectionIconWidget : public QWidget {
public:
    SectionIconWidget(SectionIcon icon, QWidget* parent) : QWidget(parent), icon_(icon) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = qcolor(pal.textSecondary());
        // One pixel in on each side turns the 14 px widget into a 12 px box, which leaves room for
        // the pen's width and round caps.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPen pen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (icon_) {
            case SectionIcon::destination:
                paintGlyph(p, Glyph::folder, QRectF(rect()), colour);
                break;
            case SectionIcon::format:
                paintGlyph(p, Glyph::film, QRectF(rect()), colour);
                break;
            case SectionIcon::resolution: {
                // Four corner marks of a frame.
                const double l = box.left(), t = box.top() + 2, r = box.right(), b = box.bottom() - 2, k = 3.5;
                // The marks span 12 by 8 px, as t and b are pulled in by 2 px each. With arms of
                // 3.5 px, 5 px stay open along the top and bottom and 1 px along the sides.
                p.drawPolyline(QPolygonF{{l, t + k}, {l, t}, {l + k, t}});
                p.drawPolyline(QPolygonF{{r - k, t}, {r, t}, {r, t + k}});
                p.drawPolyline(QPolygonF{{l, b - k}, {l, b}, {l + k, b}});
                p.drawPolyline(QPolygonF{{r - k, b}, {r, b}, {r, b - k}});
                break;
            }
            case SectionIcon::quality: {
                // Three rising bars.
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                // Bars start 1.6 w apart, so three of them take 2 * 1.6 w + w = 4.2 w, exactly the
                // box: w is 12 / 4.2, about 2.9 px. Their heights are 40, 70 and 100 % of the box,
                // or 4.8, 8.4 and 12 px.
                const double w = box.width() / 4.2;
                for (int i = 0; i < 3; ++i) {
                    const double h = box.height() * (0.4 + 0.3 * i);
                    p.drawRoundedRect(QRectF(box.left() + i * w * 1.6, box.bottom() - h, w, h), 1, 1);
                }
                break;
            }
            case SectionIcon::frameRate: {
                p.drawEllipse(box);
                const QPointF c = box.center();
                // Two clock hands from the centre (7, 7): one up to (7, 4), the other to (10,
                // 8.5).
                p.drawLine(c, QPointF(c.x(), box.top() + 3));
                p.drawLine(c, QPointF(c.x() + 3, c.y() + 1.5));
                break;
            }
        }
    }

private:
    SectionIcon icon_;
};

QWidget* sectionHeader(SectionIcon icon, const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SectionIconWidget(icon, header));
    auto* label = new QLabel(title, header);
    QFont f = label->font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    // Only a role, no colour yet: applyTheme() reads the property when the dialog is shown and
    // turns it into a palette colour.
    label->setProperty("textRole", QStringLiteral("primary"));
    row->addWidget(label, 1);
    return header;
}

// A section: header, then its controls 10 pixels below.
QWidget* section(SectionIcon icon, const QString& title, const std::vector<QWidget*>& parts, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(sectionHeader(icon, title, box));
    for (QWidget* part : parts) {
        // Parts may arrive without a parent, as the segmented buttons and small texts do; from
        // here on box owns them.
        part->setParent(box);
        column->addWidget(part);
    }
    return box;
}

class Divider : public QWidget {
public:
    // Looks its colour up at each paint, so applyTheme() has nothing to set on it.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), qcolor(AppPaletteContext::palette(this).dividerStrong()));
    }
};

// Coloured once the dialog sits under the theme (see applyTheme).
QLabel* smallText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    // Wrapping makes the label's height depend on its width, which is why naturalHeight() asks the
    // layout for a height at a given width.
    label->setWordWrap(true);
    label->setProperty("textRole", QStringLiteral("secondary"));
    return label;
}

// The field's face: a rounded box with the value and a chevron.
class FrameRateButton : public QAbstractButton {
public:
    explicit FrameRateButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(34);
    }
    QSize sizeHint() const override { return {120, 34}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(qcolor(underMouse() ? pal.surfaceCard() : pal.surfaceElevated()));
        p.setPen(QPen(qcolor(hasFocus() ? pal.accent() : pal.dividerSubtle()), hasFocus() ? 1.5 : 1));
        // The 1 px inset holds the wider focus pen too: half of its 1.5 px, 0.75 px, lies outside
        // the path.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        // The chevron covers 14 to 22 px from the right edge. FrameRateField keeps 32 px there
        // free of its label, so the two do not meet.
        const double cx = width() - 18, cy = height() / 2.0;
        QPen chevron(qcolor(pal.textSecondary()), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(chevron);
        p.drawPolyline(QPolygonF{{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}});
    }
};

}  // namespace

FrameRateField::FrameRateField(std::function<void()> onOpen, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new FrameRateButton(this);
    button_->setObjectName(QStringLiteral("frame_rate_popup"));
    layout->addWidget(button_);
    auto* inner = new QHBoxLayout(button_);
    inner->setContentsMargins(12, 0, 32, 0);
    label_ = new QLabel(button_);
    label_->setObjectName(QStringLiteral("frame_rate_closed"));
    // Mouse events pass through the label to the button it lies on, so the whole field reacts as
    // one.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = label_->font();
    f.setPixelSize(13);
    label_->setFont(f);
    label_->setProperty("textRole", QStringLiteral("primary"));
    inner->addWidget(label_);
    connect(button_, &QAbstractButton::clicked, this, [onOpen = std::move(onOpen)] { onOpen(); });
}

void FrameRateField::setRate(int fps) {
    const QString text = QStringLiteral("%1 fps").arg(fps);
    label_->setText(text);
    // paintEvent() of the button draws no text, so this does not show twice; the visible value is
    // the label's.
    button_->setText(text);
    button_->setAccessibleName(QStringLiteral("Frame rate: ") + text);
}

// Highest first, which is also the order of the menu entries. GIF lacks 60 and 50 but has 15,
// which the other list does not.
std::vector<int> ExportDialog::frameRateOptions(ExportFormat format) {
    if (format == ExportFormat::gif) {
        return {30, 25, 24, 20, 15, 10};
    }
    return {60, 50, 30, 25, 24, 20, 10};
}

// Changes the format and keeps the frame rate if the new format lists it, else falls back to 10
// for a GIF and 30 otherwise. From MP4 at 60 fps, GIF gives 10; going back to MP4 keeps that 10,
// as it is in both lists, and the 60 is not restored. A GIF at 15 fps becomes an MP4 at 30.
ExportSettings ExportDialog::withFormat(const ExportSettings& settings, ExportFormat format) {
    const std::vector<int> rates = frameRateOptions(format);
    const bool keep = std::ranges::find(rates, settings.frameRate()) != rates.end();
    const int fps = keep ? settings.frameRate() : format == ExportFormat::gif ? 10 : 30;
    return settings.copyWith({.format = format, .frameRate = fps});
}

ExportSettings ExportDialog::initialState(const ExportSettings& stored) {
    // The dialog offers no shareable link; such a stored choice opens as a file export.
    if (stored.destination() == ExportDestination::shareableLink) {
        return stored.copyWith({.destination = ExportDestination::file});
    }
    return stored;
}

// The shorter side decides, so orientation does not matter: 3840 x 2160 and 2160 x 3840 pass, 3840
// x 1600 does not.
bool ExportDialog::fourKAvailable(QSizeF canvas) { return std::min(canvas.width(), canvas.height()) >= 2160; }

QString ExportDialog::primaryLabel(ExportDestination destination) {
    return destination == ExportDestination::clipboard ? QStringLiteral("Export to clipboard")
                                                       : QStringLiteral("Export to file\u2026");
}

QString ExportDialog::qualityDescription(CompressionTier tier) {
    // There is no default case, so a compiler can point out a tier added later; a value that
    // matches no case gets an empty text.
    switch (tier) {
        case CompressionTier::studio:
            return QStringLiteral("Highest quality, largest files.");
        case CompressionTier::socialMedia:
            return QStringLiteral("High quality for social uploads.");
        case CompressionTier::web:
            return QStringLiteral("Balanced quality and file size for the web.");
        case CompressionTier::webLow:
            return QStringLiteral("Smallest files, more visible compression.");
    }
    return {};
}

// Takes the size from the same call as estimateLine(), so the label and the estimate refer to the
// same picture size.
QString ExportDialog::resolutionLabel(ExportResolution resolution, QSizeF canvas) {
    const QSize size = quorvane::dimensionsFor(resolution, canvas);
    return QStringLiteral("%1px \u00d7 %2px").arg(size.width()).arg(size.height());
}

namespace {

// Builds the entries of a segmented button in the order of the labels. The last field, int(value),
// is the key: refresh() passes such ints to setState(), and the callbacks cast them back to the
// enum.
template <typename E, std::size_t N>
std::vector<ExportSegmentedButton::Option> optionsOf(const char* typeName, const quorvane::EnumNames<E, N>& names,
                                                     const std::vector<std::pair<E, const char*>>& labels) {
    std::vector<ExportSegmentedButton::Option> options;
    for (const auto& [value, label] : labels) {
        options.push_back({QString::fromUtf8(label), {},
                           QString::fromLatin1(typeName) + QLatin1Char('.') + QString::fromStdString(names.nameString(value)),
                           int(value)});
    }
    return options;
}

}  // namespace

// settings_ is read from inputs_, not from the parameter, which has been moved from by then;
// inputs_ must therefore stay declared before settings_. The widgets are built once here, and
// later changes only write into them or turn the layouts.
ExportDialog::ExportDialog(ExportDialogInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), settings_(initialState(inputs_.initialSettings)) {
    setObjectName(QStringLiteral("export_dialog"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so a narrow dialog wraps and restacks its content
    // instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll_->verticalScrollBar()->setObjectName(QStringLiteral("export_dialog_scrollbar"));
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // Has no parent until scroll_->setWidget() below takes it over.
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(kPadding, kPadding - 4, kPadding, kPadding);
    column->setSpacing(0);

    auto* heading = new DesktopDialogHeading(QStringLiteral("Export"), body_);
    column->addWidget(heading);
    column->addSpacing(2);
    column->addWidget(smallText(QStringLiteral("Choose where to send your video."), body_));
    column->addSpacing(20);

    // Destination, with the folder button once this editor has exported something.
    destination_ = new ExportSegmentedButton(
        optionsOf("ExportDestination", quorvane::exportDestinationNames,
                  {{ExportDestination::file, "File"}, {ExportDestination::clipboard, "Clipboard"}}),
        [this](int v) { change(settings_.copyWith({.destination = ExportDestination(v)})); });
    auto* destinationRow = new QWidget;
    auto* destinationLayout = new QHBoxLayout(destinationRow);
    destinationLayout->setContentsMargins(0, 0, 0, 0);
    destinationLayout->setSpacing(8);
    destinationLayout->addWidget(destination_, 1);
    if (inputs_.reveal) {
        reveal_ = new SpringyIconButton(Glyph::folder, QStringLiteral("Show in file manager"), inputs_.reveal,
                                        destinationRow, 34, 16);
        reveal_->setObjectName(QStringLiteral("reveal_in_file_manager_btn"));
        reveal_->setAccessibleName(QStringLiteral("Show in file manager"));
        destinationLayout->addWidget(reveal_, 0, Qt::AlignTop);
        // The same callback once more for the keyboard; the one given to the button answers the
        // pointer.
        new KeyboardPress(reveal_, inputs_.reveal);
    }
    column->addWidget(section(SectionIcon::destination, QStringLiteral("Destination"), {destinationRow}, body_));
    column->addSpacing(20);
    column->addWidget(new Divider(body_));
    column->addSpacing(20);

    // Goes through withFormat(), unlike the other controls, which change a single field: a new
    // format may not offer the current frame rate.
    format_ = new ExportSegmentedButton(
        optionsOf("ExportFormat", quorvane::exportFormatNames, {{ExportFormat::mp4, "MP4"}, {ExportFormat::gif, "GIF"}}),
        [this](int v) { change(withFormat(settings_, ExportFormat(v))); });
    auto resolutionOptions =
        optionsOf("ExportResolution", quorvane::exportResolutionNames,
                  {{ExportResolution::r720p, "720p"}, {ExportResolution::r1080p, "1080p"}, {ExportResolution::r4k, "4K"}});
    // back() is the 4K entry only while 4K stays last in the list above.
    resolutionOptions.back().tooltip = QStringLiteral("Source resolution is lower than 4K");
    resolution_ = new ExportSegmentedButton(std::move(resolutionOptions), [this](int v) {
        change(settings_.copyWith({.resolution = ExportResolution(v)}));
    });
    resolutionLabel_ = smallText({}, nullptr);
    resolutionLabel_->setObjectName(QStringLiteral("resolution_dim_label"));
    compression_ = new ExportSegmentedButton(
        optionsOf("CompressionTier", quorvane::compressionTierNames,
                  {{CompressionTier::studio, "Studio"},
                   {CompressionTier::socialMedia, "Social Media"},
                   {CompressionTier::web, "Web"},
                   {CompressionTier::webLow, "Web (Low)"}}),
        [this](int v) { change(settings_.copyWith({.compression = CompressionTier(v)})); });
    description_ = smallText({}, nullptr);
    description_->setObjectName(QStringLiteral("compression_description"));
    frameRate_ = new FrameRateField([this] { openFrameRateMenu(); }, body_);

    QWidget* formatSection = section(SectionIcon::format, QStringLiteral("Format"), {format_}, body_);
    QWidget* resolutionSection =
        section(SectionIcon::resolution, QStringLiteral("Resolution"), {resolution_, resolutionLabel_}, body_);
    QWidget* qualitySection =
        section(SectionIcon::quality, QStringLiteral("Quality"), {compression_, description_}, body_);
    frameRateSection_ = section(SectionIcon::frameRate, QStringLiteral("Frame rate"), {frameRate_}, body_);
    // Maximum keeps each section at the height of its hint, so spare height does not stretch the
    // controls apart.
    for (QWidget* w : {formatSection, resolutionSection, qualitySection, frameRateSection_}) {
        w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }

    // Left to right is just the starting direction. applyWidth() turns both pairs and the footer
    // to top to bottom when the dialog is narrow.
    firstPair_ = new QBoxLayout(QBoxLayout::LeftToRight);
    firstPair_->setSpacing(20);
    firstPair_->addWidget(formatSection, 1, Qt::AlignTop);
    firstPair_->addWidget(resolutionSection, 1, Qt::AlignTop);
    secondPair_ = new QBoxLayout(QBoxLayout::LeftToRight);
    secondPair_->setSpacing(20);
    secondPair_->addWidget(qualitySection, 1, Qt::AlignTop);
    // Stretch 0 against 1: the quality section takes the width that the frame rate leaves over.
    secondPair_->addWidget(frameRateSection_, 0, Qt::AlignTop);
    column->addLayout(firstPair_);
    column->addSpacing(24);
    column->addLayout(secondPair_);
    column->addSpacing(20);
    column->addWidget(new Divider(body_));
    column->addSpacing(16);

    // Footer: the estimate, then Cancel and the primary button.
    estimate_ = smallText({}, body_);
    estimate_->setObjectName(QStringLiteral("estimation_line_text"));
    estimate_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    buttons_ = new QWidget(body_);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), buttons_);
    cancel_->setObjectName(QStringLiteral("export_cancel_btn"));
    primary_ = new QPushButton(buttons_);
    primary_->setObjectName(QStringLiteral("export_primary_btn"));
    // Enter on a focused button presses that button; elsewhere it takes the primary one.
    cancel_->setAutoDefault(true);
    primary_->setAutoDefault(true);
    primary_->setDefault(true);
    cancel_->setFixedHeight(34);
    primary_->setFixedHeight(34);
    buttonRow->addWidget(cancel_);
    buttonRow->addWidget(primary_);
    // Opened, the dialog's focus is on the primary button: Enter exports, Tab moves on.
    setFocusProxy(primary_);
    connect(cancel_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(primary_, &QPushButton::clicked, this, [this] { finish(settings_); });
    footer_ = new QBoxLayout(QBoxLayout::LeftToRight);
    footer_->setSpacing(12);
    footer_->addWidget(estimate_, 1);
    footer_->addWidget(buttons_, 0);
    column->addLayout(footer_);

    scroll_->setWidget(body_);
    body_->setStyleSheet(QStringLiteral("background:transparent;"));

    heightAnimation_ = new QVariantAnimation(this);
    heightAnimation_->setDuration(kHeightAnimationMs);
    heightAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
    // shownHeight_ is the height at this step of the animation, while targetHeight_ already holds
    // the end value.
    connect(heightAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shownHeight_ = v.toInt();
        placeInRoute();
    });

    // Reading order: the heading's close button, the destinations and the folder button,
    // then the settings below.
    close_ = heading->findChild<SpringyIconButton*>();
    if (close_) {
        close_->setObjectName(QStringLiteral("export_close_btn"));
        new KeyboardPress(close_, [this] { finish(std::nullopt); });
        // Both widgets of a pair must be in one window, so this has to come after setWidget() has
        // put body_ under the dialog. The calls form a chain, each starting where the one before
        // ended, and would give another order if swapped.
        setTabOrder(&close_->button(), destination_->button(int(ExportDestination::file)));
    }
    setTabOrder(destination_->button(int(ExportDestination::file)), destination_->button(int(ExportDestination::clipboard)));
    if (reveal_) {
        setTabOrder(destination_->button(int(ExportDestination::clipboard)), &reveal_->button());
    }
    // The order counts: refresh() fills in the texts, applyWidth() settles whether sections sit
    // side by side, and only then does the measured height mean anything. Shown and target height
    // start out equal, so nothing animates at first.
    refresh();
    applyWidth(kMaxWidth);
    shownHeight_ = targetHeight_ = naturalHeight();
}

ExportDialog::~ExportDialog() {
    // The menu is a child and would go with the dialog in any case; deleting it here does so while
    // the dialog's members still exist.
    if (menu_) {
        delete menu_;
    }
}

void ExportDialog::showEvent(QShowEvent* event) {
    // The palette is looked up from this widget, so it waits until the dialog is shown in its
    // place, and is applied again at each show.
    applyTheme();
    QWidget::showEvent(event);
}

void ExportDialog::applyTheme() {
    const AppPalette& pal = AppPaletteContext::palette(this);
    scroll_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:4px 2px 4px 0;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
            .arg(css(pal.dividerStrong())));
    // The search is recursive, so it also reaches nested labels such as the heading's title and
    // the frame rate value.
    for (QLabel* label : findChildren<QLabel*>()) {
        // Labels without a role (the shared heading's title) are primary text.
        const QVariant role = label->property("textRole");
        const bool secondary = role.isValid() && role.toString() == QLatin1String("secondary");
        label->setStyleSheet(QStringLiteral("color:%1;").arg(css(secondary ? pal.textSecondary() : pal.textPrimary())));
    }
    // Ends inside an open rule: what each button appends must go on with declarations and close
    // the brace itself.
    const QString buttonBase = QStringLiteral("QPushButton{padding:0 16px;border-radius:8px;font-size:13px;");
    cancel_->setStyleSheet(buttonBase + QStringLiteral("background:%1;color:%2;border:1px solid %3;}"
                                                       "QPushButton:hover{background:%4;}"
                                                       "QPushButton:focus{border:2px solid %5;}")
                                            .arg(css(pal.surfaceElevated()), css(pal.textPrimary()),
                                                 css(pal.dividerSubtle()), css(pal.surfaceCard()), css(pal.accent())));
    // %1 appears twice, so the border has the accent colour of the face and shows only on focus.
    // The hover face is the accent with its brightness raised by a factor of 1.12.
    primary_->setStyleSheet(buttonBase + QStringLiteral("background:%1;color:%2;border:1px solid %1;font-weight:600;}"
                                                        "QPushButton:hover{background:%3;}"
                                                        "QPushButton:focus{border:2px solid %4;}")
                                             .arg(css(pal.accent()), css(pal.toColorScheme().onPrimary),
                                                  css(qcolor(pal.accent()).lighter(112).rgba()), css(pal.textPrimary())));
}

// The one place that replaces settings_ after construction. Everything is refreshed, not just the
// control that was used, as one choice can move another: picking GIF at 60 fps also changes the
// rate to 10.
void ExportDialog::change(const ExportSettings& next) {
    settings_ = next;
    refresh();
}

// Reads only settings_ and inputs_ for what it writes, so it may run at any time once the controls
// exist.
void ExportDialog::refresh() {
    destination_->setState(int(settings_.destination()), {});
    format_->setState(int(settings_.format()), {});
    std::set<int> disabledResolutions;
    if (!fourKAvailable(inputs_.canvasSize)) {
        // A stored 4K choice stays selected, drawn disabled, and is exported as chosen.
        disabledResolutions.insert(int(ExportResolution::r4k));
    }
    resolution_->setState(int(settings_.resolution()), disabledResolutions);
    compression_->setState(int(settings_.compression()), {});
    frameRate_->setRate(settings_.frameRate());
    resolutionLabel_->setText(resolutionLabel(settings_.resolution(), inputs_.canvasSize));
    description_->setText(qualityDescription(settings_.compression()));
    estimate_->setText(estimateLine());
    primary_->setText(primaryLabel(settings_.destination()));
    // Skipped in the constructor's own call, which comes before the first height is measured.
    if (targetHeight_ > 0) {
        retargetHeight(true);
    }
}

QString ExportDialog::estimateLine() const {
    // Cut to whole milliseconds, then turned into fractional seconds: 2.5004 s becomes 2500 ms and
    // then 2.5.
    const double seconds =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(inputs_.editedDuration).count()) / 1000.0;
    const QSize size = quorvane::dimensionsFor(settings_.resolution(), inputs_.canvasSize);
    const int videoKbps =
        quorvane::effectiveBitrateKbps(settings_.resolution(), settings_.compression(), settings_.frameRate());
    // The width is widened before the multiplication, so the pixel count, 8,294,400 for 3840 x
    // 2160, is worked out in 64 bits.
    return inputs_.estimator.formatLine(inputs_.audioKbps, videoKbps, settings_.format(), settings_.frameRate(),
                                        std::int64_t(size.width()) * size.height(), seconds);
}

void ExportDialog::openFrameRateMenu() {
    if (menu_) {
        // At most one menu is open: a leftover one goes before the next is built.
        menu_->close();
    }
    const AppPalette& pal = AppPaletteContext::palette(this);
    // Built anew at each opening, so its entries fit the current format, its check mark the
    // current rate and its colours the current palette.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("frame_rate_menu"));
    // The menu deletes itself once closed, so testing menu_ here and in the destructor relies on
    // that pointer being cleared along with the menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:4px;}"
                                       "QMenu::item{padding:6px 24px 6px 28px;border-radius:6px;font-size:13px;}"
                                       "QMenu::item:selected{background:%4;}")
                            .arg(css(pal.surfaceElevated()), css(pal.textPrimary()), css(pal.dividerStrong()),
                                 css(pal.surfaceCard())));
    for (const int fps : frameRateOptions(settings_.format())) {
        QAction* action = menu->addAction(QStringLiteral("%1 fps").arg(fps));
        action->setObjectName(QStringLiteral("fps_option_%1").arg(fps));
        action->setCheckable(true);
        // A rate outside the list (a stored 60 for a GIF) leaves every entry unchecked.
        action->setChecked(fps == settings_.frameRate());
        // fps is captured by value, so each entry keeps its own rate. With the dialog as context,
        // the connection ends when the dialog does.
        connect(action, &QAction::triggered, this, [this, fps] { change(settings_.copyWith({.frameRate = fps})); });
    }
    menu_ = menu;
    QWidget* anchor = frameRate_->button();
    // popup() returns at once, where exec() would run a nested event loop inside this click. The
    // menu opens 4 px below the field.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

// Height the content wants at the present width, regardless of the height shown. Inside a frame
// the frame's width counts, as its layout has no margins and may not have resized this widget yet;
// alone, the dialog uses its own. The width is at least 1.
int ExportDialog::naturalHeight() const {
    const int width = parentWidget() != nullptr && !isWindow() ? std::max(parentWidget()->width(), 1)
                                                                : std::max(this->width(), 1);
    QLayout* layout = body_->layout();
    // Takes in pending layout changes first, so texts that refresh() has just set are part of the
    // measurement.
    layout->activate();
    return layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
}

bool ExportDialog::heightAnimating() const { return heightAnimation_->state() == QAbstractAnimation::Running; }

// Jumps to the end of a height change. Stopping leaves the animation at its current step, so the
// final height has to be set and placed by hand.
void ExportDialog::settleHeight() {
    if (heightAnimating()) {
        heightAnimation_->stop();
    }
    shownHeight_ = targetHeight_;
    placeInRoute();
}

// While a height is known, this is the animated one, so a layout that asks during the animation
// gets the current step and not the final size.
QSize ExportDialog::sizeHint() const { return {kMaxWidth, shownHeight_ > 0 ? shownHeight_ : naturalHeight()}; }

void ExportDialog::retargetHeight(bool animate) {
    const int target = naturalHeight();
    if (target == targetHeight_) {
        return;
    }
    // Stored before anything is placed: placing resizes the dialog, resizeEvent() calls back into
    // this method, and the equal target then ends the round.
    targetHeight_ = target;
    heightAnimation_->stop();
    // Qt 6.4 offers no reduced-motion setting on Linux, so the change always animates.
    if (!animate || shownHeight_ <= 0) {
        shownHeight_ = target;
        placeInRoute();
        return;
    }
    // Starts from the height on screen, so a change in mid-animation goes on without a jump: at
    // 500 on the way from 480 to 560, a new target of 520 runs from 500 to 520.
    heightAnimation_->setStartValue(shownHeight_);
    heightAnimation_->setEndValue(target);
    heightAnimation_->start();
}

void ExportDialog::placeInRoute() {
    // The parent is taken as the frame and its parent as the area the route fills. If one of them
    // is missing, or the dialog or frame is a window of its own, only the height is set and the
    // position is left alone.
    QWidget* frame = parentWidget();
    if (frame == nullptr || isWindow()) {
        resize(width(), shownHeight_);
        return;
    }
    QWidget* route = frame->parentWidget();
    if (route == nullptr || frame->isWindow()) {
        frame->resize(frame->width(), shownHeight_);
        return;
    }
    // As the navigator places a dialog: centred, inside its margin.
    const int maxHeight = std::max(0, route->height() - 2 * kPadding);
    // In a low window the dialog stays within the margins, and the scroll area makes the rest
    // reachable.
    const int h = std::min(shownHeight_, maxHeight);
    // Both axes are centred anew at each step, so the dialog grows up and down alike: a frame 520
    // wide and 400 high in a 1000 x 900 route sits at (240, 250).
    frame->setGeometry((route->width() - frame->width()) / 2, (route->height() - h) / 2, frame->width(), h);
}

void ExportDialog::applyWidth(int width) {
    const bool wide = width - 2 * kPadding >= kWideFrom;
    // The actual direction is checked besides wide_, so a flag that does not match the layouts yet
    // cannot skip the switch.
    if (wide == wide_ && firstPair_->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom)) {
        return;
    }
    wide_ = wide;
    firstPair_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    secondPair_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side the gap is 20. Stacked it is 24, the same as the fixed spacing between the two
    // pairs, so all four sections end up evenly spaced.
    firstPair_->setSpacing(wide ? 20 : 24);
    secondPair_->setSpacing(wide ? 20 : 24);
    // Equal limits fix the section at 160 px. Stacked, both have to be lifted again, or it would
    // stay that narrow in a full-width column.
    frameRateSection_->setMinimumWidth(wide ? 160 : 0);
    frameRateSection_->setMaximumWidth(wide ? 160 : QWIDGETSIZE_MAX);
    footer_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked, the buttons keep to the right edge at their own width; the empty alignment lets
    // them fill their cell in the wide row.
    footer_->setAlignment(buttons_, wide ? Qt::Alignment() : Qt::AlignRight);
    // Stacked, the second pair's controls take the full width, aligned to the top.
    secondPair_->setAlignment(frameRateSection_, wide ? Qt::AlignTop : Qt::Alignment());
}

void ExportDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The direction comes first, since the height measured next depends on whether the sections
    // are stacked.
    applyWidth(width());
    if (targetHeight_ > 0) {
        retargetHeight(true);
    }
}

void ExportDialog::keyPressEvent(QKeyEvent* event) {
    // Gets the keys that the focused child has not used. A focused push button presses itself on
    // Enter and KeyboardPress takes its own keys, so Cancel with the focus cancels, while an Enter
    // that arrives here exports.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finish(settings_);
            event->accept();
            return;
        case Qt::Key_Escape:
            finish(std::nullopt);
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void ExportDialog::finish(std::optional<ExportSettings> result) {
    // The pop is only queued below, so a second click or key press can still arrive before it; it
    // must not report or pop again.
    if (finished_) {
        return;
    }
    finished_ = true;
    // Called at once, while the dialog is still on its route; the pop follows later.
    if (onFinished_) {
        onFinished_(result);
    }
    // Later: the click that got here is still being delivered to a button of this dialog.
    QPointer<ExportDialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, result] {
            // The route may have been closed, and the dialog deleted, before the queued call runs.
            if (self) {
                // An empty any means cancelled. A chosen result is stored as ExportSettings
                // itself, the exact type showExportDialog() asks for; any other would read as a
                // cancel there.
                popRouteOf(self, result ? std::any(*result) : std::any());
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<ExportSettings>> showExportDialog(QWidget* context, ExportDialogInputs inputs) {
    RootNavigator* navigator = navigatorOf(context);
    if (navigator == nullptr) {
        co_return std::nullopt;
    }
    // Created without a parent; the frame adopts it through its layout.
    auto* dialog = new ExportDialog(std::move(inputs));
    auto* frame = new DesktopDialogFrame(dialog);
    // Completes a chain of focus proxies, from the frame to the dialog to the primary button, so
    // focusing the frame makes Enter export.
    frame->setFocusProxy(dialog);
    const std::any result =
        co_await navigator->push(Route::dialog(frame, QColor(0, 0, 0, 153), ExportDialog::kMaxWidth, 24));
    // The pointer form of any_cast gives null for an empty result instead of throwing, so a
    // cancelled dialog ends in nullopt.
    if (const auto* settings = std::any_cast<ExportSettings>(&result)) {
        co_return *settings;
    }
    co_return std::nullopt;
}

}  // namespace vantlo
