/*
 * Builds the captions page: a part that generates captions from the recording's audio, and below
 * it the style and segment editors, shown while the project has captions. The source list, the
 * job's status and project changes arrive separately, and each leads to refreshGenerate(), which
 * derives what the generate part shows from the tab's current state. A press of the main button
 * may first pass through the download question before startJob() runs. Style and text edits go
 * straight to the project controller and come back through refresh(). build() has to run before
 * any refresh, as these use its widgets unchecked.
 */
#include "vantlo/ui/widgets/inspector/tabs/captions_tab.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>
#include <QFileInfo>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "quorvane_engine/captions/whisper_model_store.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_sources.h"

namespace vantlo {

using namespace inspector;
using quorvane::CaptionAudioSource;
using quorvane::CaptionBackground;
using quorvane::CaptionPosition;
using quorvane::CaptionStyle;

namespace {

constexpr std::uint32_t kError = 0xFFFF6B6B;
// ggml-small.bin at the default address.
constexpr std::int64_t kDefaultModelBytes = 487'601'967;


// A small turning arc while the recording's audio is being read.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(20, 20);
        timer_ = new QTimer(this);
        timer_->setInterval(16);
        connect(timer_, &QTimer::timeout, this, [this] {
            // Six degrees every 16 ms makes a full turn in 60 steps, a little under a second.
            angle_ = (angle_ + 6) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so a hidden one causes no wake-ups or
    // repaints.
    void showEvent(QShowEvent*) override { timer_->start(); }
    void hideEvent(QHideEvent*) override { timer_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour(kAccent), 2.5, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts in sixteenths of a degree, counter-clockwise, so the minus sign makes
        // the three-quarter arc turn clockwise.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer* timer_;
    int angle_ = 0;
};

// The filled accent button with an icon and a text; a quiet one is outlined, without icon.
class FilledButton : public SpringHoverButton {
public:
    explicit FilledButton(std::function<void()> onTap, QWidget* parent, bool quiet = false)
        : SpringHoverButton(nullptr, std::move(onTap), 10, parent), quiet_(quiet) {
        // The painter reads quiet_, icon_ and text_ at every paint, so set() needs only to store
        // the new values and ask for a repaint.
        setContent([this](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            if (quiet_) {
                p.setPen(QPen(colour(0xFFFFFFFF, 0.22), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(colour(kAccent));
                p.drawRoundedRect(box, 10, 10);
            }
            const QFont f = textFont(13, QFont::DemiBold);
            const double textWidth = QFontMetricsF(f).horizontalAdvance(text_);
            const double iconRoom = quiet_ ? 0 : 24;
            // Centres icon and text as one block; 24 is the 16 px icon plus an 8 px gap. With a
            // 100 px text in a box centred at 150, the icon starts at 150 - 62 = 88 and the text
            // at 112.
            const double x = box.center().x() - (iconRoom + textWidth) / 2;
            if (!quiet_) paintInspectorIcon(p, icon_, QRectF(x, box.center().y() - 8, 16, 16), Qt::white);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(x + iconRoom, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       text_);
        });
        setFixedHeight(quiet ? 34 : 40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void set(InspectorIcon icon, const QString& text) {
        // refreshGenerate() calls this on every status and project change, so an unchanged button
        // is left without a repaint.
        if (icon == icon_ && text == text_) {
            return;
        }
        icon_ = icon;
        text_ = text;
        setAccessibleName(text);
        update();
    }
    const QString& text() const { return text_; }

private:
    bool quiet_ = false;
    InspectorIcon icon_ = InspectorIcon::captions;
    QString text_;
};

// A thin bar for the speech model's download.
class ProgressLine : public QWidget {
public:
    explicit ProgressLine(QWidget* parent) : QWidget(parent) {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setValue(double value) {
        const double v = std::clamp(value, 0.0, 1.0);
        // value_ starts at -1, outside the clamped range, so the first call gets past this test
        // even for 0 and sets the property.
        if (v == value_) return;
        value_ = v;
        // The same progress as a whole number out of 1000: 0.4567 is stored as 457.
        setProperty("permille", int(std::lround(v * 1000)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(0xFFFFFFFF, 0.12));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        p.setBrush(colour(kAccent));
        p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 2, 2);
    }

private:
    double value_ = -1;
};

// Counts in decimal megabytes, with one decimal only below ten: 487,601,967 bytes give "488" and
// 4,560,000 give "4.6".
QString megabytesText(std::int64_t bytes) {
    const double mb = double(bytes) / 1e6;
    return mb < 10 ? QString::number(mb, 'f', 1) : QString::number(std::llround(mb));
}

QLabel* smallGrey(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(12));
    label->setWordWrap(true);
    setTextColour(label, colour(kSecondaryGrey));
    return label;
}

QScrollArea* pageScroll(QWidget* page, QWidget* content) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    // The scroll area takes ownership here, which is why build() can create the content without a
    // parent.
    scroll->setWidget(content);
    // The panel's surface shows through: setWidget turns the content's fill on.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// A missing controller counts as having no captions, so callers need no null check of their own.
bool hasCaptions(const quorvane::EditorProjectController* controller) {
    return controller && !controller->state().timeline().activeCaptions().empty();
}

}  // namespace

CaptionsTabServices CaptionsTabServices::standard() {
    CaptionsTabServices s;
    s.makeController = [](std::shared_ptr<quorvane::EditorProjectController> project) {
        return std::make_shared<quorvane::CaptionGenerationController>(
            std::move(project),
            quorvane::CaptionGenerationController::defaultSteps(quorvane::WhisperModelStore::fromSettings()));
    };
    // Both callbacks hold the same shared cache, so what one tab had probed can be shown at once
    // by the next tab through knownSources.
    const std::shared_ptr<CaptionSourceCache> cache = CaptionSourceCache::shared();
    s.audioSources = [cache](QString path) { return cache->sources(std::move(path)); };
    s.knownSources = [cache](const QString& path) { return cache->known(path); };
    // Returns nothing when there is no download to ask about: either no address is set or the
    // model file is already on disk. Settings and disk are looked at on every call, so a changed
    // setting counts from the next press of the button.
    s.modelOffer = []() -> std::optional<SpeechModelOffer> {
        const auto settings = quorvane::SpeechModelSettings::fromSettings();
        if (settings.url.isEmpty()) return std::nullopt;
        if (QFileInfo(quorvane::WhisperModelStore::fromSettings()->modelPath()).isFile()) return std::nullopt;
        SpeechModelOffer offer{QString::fromLatin1(quorvane::WhisperModelStore::kModelName), QUrl(settings.url).host(),
                               std::nullopt};
        // The size is filled in only when both address and checksum are the defaults, because the
        // constant belongs to that one file. For any other model it stays empty and the offer text
        // says that the size is shown later.
        if (settings.url == QLatin1String(quorvane::SpeechModelSettings::kDefaultUrl) &&
            settings.sha256 == QLatin1String(quorvane::SpeechModelSettings::kDefaultSha256)) {
            offer.bytes = kDefaultModelBytes;
        }
        return offer;
    };
    // Reads false until a yes has been stored, so the question is asked by default.
    s.downloadAllowed = [] { return QSettings().value(QLatin1String(kDownloadAllowedKey), false).toBool(); };
    s.allowDownload = [] {
        QSettings settings;
        settings.setValue(QLatin1String(kDownloadAllowedKey), true);
    };
    return s;
}

// For the default model the size part reads "about 488 MB". The three values go in through a
// single arg() call, which fills all placeholders at once, so a "%1" inside a file name or host is
// not taken for a placeholder.
QString speechModelOfferText(const SpeechModelOffer& offer) {
    const QString size = offer.bytes ? QStringLiteral("about %1 MB").arg(megabytesText(*offer.bytes))
                                     : QStringLiteral("its size is shown once the download starts");
    return QStringLiteral("Captions are made on this computer by a speech model. The first time, Quorvane downloads "
                          "it once: %1 from %2, %3. Nothing of the recording is sent.")
        .arg(offer.fileName, offer.host.isEmpty() ? QStringLiteral("the speech model address") : offer.host, size);
}

// ---- CaptionSourceChips ----

CaptionSourceChips::CaptionSourceChips(std::vector<CaptionAudioSource> sources,
                                       std::optional<CaptionAudioSource> selected,
                                       std::function<void(CaptionAudioSource)> onSelected, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
    auto* flow = new InspectorFlowLayout(this, 8, 8);
    for (CaptionAudioSource source : sources_) {
        auto* chip = new InspectorChip(
            label(source), false,
            [source, onSelected] {
                if (onSelected) {
                    onSelected(source);
                }
            },
            std::nullopt, false, this);
        flow->addWidget(chip);
        // chips_ and sources_ share their index, which setSelected() depends on.
        chips_.push_back(chip);
    }
    setSelected(selected);
}

QString CaptionSourceChips::label(CaptionAudioSource source) {
    switch (source) {
        case CaptionAudioSource::mic:
            return QStringLiteral("Microphone");
        case CaptionAudioSource::system:
            return QStringLiteral("System audio");
        case CaptionAudioSource::mixed:
            return QStringLiteral("Both (mixed)");
    }
    return {};
}

// An empty selection equals none of the sources, so it clears every chip. A source that is not on
// offer does the same.
void CaptionSourceChips::setSelected(std::optional<CaptionAudioSource> selected) {
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        chips_[i]->setSelected(selected == sources_[i]);
    }
}

// Reads the answer from the chips themselves, so it matches what is on screen; -1 means that none
// is selected.
int CaptionSourceChips::selectedIndex() const {
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        if (chips_[i]->selected()) {
            return int(i);
        }
    }
    return -1;
}

// ---- CaptionTextField ----

CaptionTextField::CaptionTextField(QWidget* parent) : QTextEdit(parent) {
    // Only the plain text is stored in the project, so pasted formatting is refused at the field.
    setAcceptRichText(false);
    // Tab moves on to the next control instead of putting a tab character into the caption.
    setTabChangesFocus(true);
    // The field grows with its text, so it needs no scroll bars.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFont(textFont(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: white; border: 1px solid #35354A; "
                                 "border-radius: 6px; padding: 2px 4px; }"
                                 "QTextEdit:focus { border: 1px solid #6C63FF; }"));
    document()->setDocumentMargin(2);
    // Every change of the text can add or remove a line, so the height is fitted again each time,
    // also when set() in the segment row loads another text.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fitHeight(); });
    fitHeight();
}

QSize CaptionTextField::sizeHint() const {
    // The 12 px on top of the document's height have to stay the same as in fitHeight(), or the
    // hint and the real height would disagree.
    return {200, int(std::ceil(document()->size().height())) + 12};
}

void CaptionTextField::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width wraps the text differently, so the height that fitted before may no longer do.
    fitHeight();
}

// Wraps the document to the visible width first, since its height depends on that, then adds 12 px
// with a floor of 30. A document 38.4 px high gives 39 + 12 = 51, and one 15 px high gives 30
// rather than 27.
void CaptionTextField::fitHeight() {
    document()->setTextWidth(viewport()->width());
    const int h = std::max(30, int(std::ceil(document()->size().height())) + 12);
    // setFixedHeight() causes a resize, which comes back here through resizeEvent(); setting only
    // a different height lets that loop end.
    if (h != height()) {
        setFixedHeight(h);
    }
}

// ---- CaptionStyleControls ----

CaptionStyleControls::CaptionStyleControls(std::shared_ptr<quorvane::EditorProjectController> controller,
                                           QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    show_ = new InspectorToggle(QStringLiteral("Show captions"),
                                QStringLiteral("Burn captions into the preview and export."), std::nullopt,
                                [this](bool on) { set({.enabled = on}); }, this);
    show_->setObjectName(QStringLiteral("captions.show"));
    column->addWidget(show_);
    position_ = new InspectorChipGroup<CaptionPosition>(
        {CaptionPosition::top, CaptionPosition::bottom},
        [](const CaptionPosition& p) { return p == CaptionPosition::top ? QStringLiteral("Top") : QStringLiteral("Bottom"); },
        nullptr, std::nullopt, [this](const CaptionPosition& p) { set({.position = p}); }, this);
    position_->setObjectName(QStringLiteral("captions.position"));
    column->addWidget(position_);
    // The slider works on a scale factor, not on points: 1.0 is the normal size, restored by the
    // reset callback, and refresh() shows 1.25 as "125%".
    font_ = new InspectorSlider(
        QStringLiteral("Font size"), 0.5, 2.0, [this](double v) { set({.fontScale = v}); },
        [this] { set({.fontScale = 1.0}); }, this);
    font_->setObjectName(QStringLiteral("captions.fontSize"));
    column->addWidget(font_);
    background_ = new InspectorChipGroup<CaptionBackground>(
        {CaptionBackground::box, CaptionBackground::outline, CaptionBackground::none},
        [](const CaptionBackground& b) {
            switch (b) {
                case CaptionBackground::box:
                    return QStringLiteral("Box");
                case CaptionBackground::outline:
                    return QStringLiteral("Outline");
                case CaptionBackground::none:
                    break;
            }
            return QStringLiteral("None");
        },
        nullptr, std::nullopt, [this](const CaptionBackground& b) { set({.background = b}); }, this);
    background_->setObjectName(QStringLiteral("captions.background"));
    column->addWidget(background_);

    auto* colours = new QWidget(this);
    auto* cv = new QVBoxLayout(colours);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(8);
    cv->addWidget(smallGrey(QStringLiteral("Text color"), colours));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(4, 4, 0, 4);
    row->setSpacing(8);
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t argb = kSwatches[i];
        auto* swatch = new SpringHoverButton(
            [this, i, argb](QPainter& p, const QRectF& box) {
                p.setRenderHint(QPainter::Antialiasing);
                const QRectF disc = QRectF(box.center().x() - 13, box.center().y() - 13, 26, 26);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(argb));
                p.drawEllipse(disc);
                // The chosen index is read while painting, so one painter serves both looks and
                // refresh() moves the ring with plain repaints.
                if (selectedSwatch_ == i) {
                    p.setPen(QPen(colour(kAccent), 3));
                    p.setBrush(Qt::NoBrush);
                    // Half the pen's width is taken off on each side, so that the 3 px ring stays
                    // within the 26 px disc, which fills the whole button.
                    p.drawEllipse(disc.adjusted(1.5, 1.5, -1.5, -1.5));
                } else {
                    p.setPen(QPen(colour(kSecondaryGrey), 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
                }
            },
            [this, argb] { set({.textColor = argb}); }, 13, colours);
        swatch->setFixedSize(26, 26);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setObjectName(QStringLiteral("captions.swatch.%1").arg(i));
        // Drops the alpha byte and pads to six digits, so 0xFF0000FF is announced as "#0000FF" and
        // not "#FF".
        swatch->setAccessibleName(QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper());
        row->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    row->addStretch(1);
    cv->addLayout(row);
    column->addWidget(colours);
    refresh();
}

// Fields that the changes leave out keep the project's current value. The controls are not touched
// here; they follow when the tab next calls refresh().
void CaptionStyleControls::set(const CaptionStyle::Changes& changes) {
    if (controller_) {
        controller_->setCaptionStyle(controller_->state().captionStyle().copyWith(changes));
    }
}

void CaptionStyleControls::refresh() {
    if (!controller_) {
        return;
    }
    const CaptionStyle& style = controller_->state().captionStyle();
    show_->setValue(style.enabled());
    position_->setSelected(style.position());
    font_->set(style.fontScale(), QString::number(std::lround(style.fontScale() * 100)) + QStringLiteral("%"),
               style.fontScale() != 1.0);
    background_->setSelected(style.background());
    // Stays -1 for a text colour that is none of the swatches, in which case no ring is drawn.
    int selected = -1;
    for (int i = 0; i < 5; ++i) {
        if (kSwatches[i] == style.textColor()) {
            selected = i;
        }
    }
    if (selected != selectedSwatch_) {
        selectedSwatch_ = selected;
        // Both the swatch that loses the ring and the one that gains it need a repaint, so all are
        // updated.
        for (SpringHoverButton* s : swatches_) {
            s->update();
        }
    }
}

// ---- CaptionSegmentRow ----

CaptionSegmentRow::CaptionSegmentRow(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(2);
    time_ = smallGrey(QString(), this);
    time_->setWordWrap(false);
    head->addWidget(time_, 1);
    // The three buttons read index_, start_ and end_ when clicked, not when made. set() renumbers
    // a kept row after each split, merge or removal, so values captured here would soon name the
    // wrong segment. Split cuts at the middle: a segment from 2,000,000 to 5,000,000 is cut at
    // 3,500,000 microseconds.
    split_ = new InspectorIconButton(
        InspectorIcon::slice, QStringLiteral("Split"),
        [this] { controller_->splitCaptionAt(index_, (start_ + end_) / 2); }, this, 28, 16);
    merge_ = new InspectorIconButton(
        InspectorIcon::merge, QStringLiteral("Merge with next"), [this] { controller_->mergeCaptionWithNext(index_); },
        this, 28, 16);
    delete_ = new InspectorIconButton(
        InspectorIcon::trash, QStringLiteral("Delete"), [this] { controller_->removeCaptionAt(index_); }, this, 28, 16);
    head->addWidget(split_);
    head->addWidget(merge_);
    head->addWidget(delete_);
    column->addLayout(head);
    field_ = new CaptionTextField(this);
    column->addWidget(field_);
    connect(field_, &QTextEdit::textChanged, this, [this] {
        // Loading a text through setPlainText() also emits textChanged. Without this flag the
        // loaded text would be written back to the project as if the user had typed it.
        if (!settingText_) {
            controller_->updateCaptionTextAt(index_, field_->toPlainText().toStdString());
        }
    });
}

void CaptionSegmentRow::set(int index, const quorvane::CaptionSegment& segment, bool isLast) {
    index_ = index;
    start_ = segment.startMicros();
    end_ = segment.endMicros();
    const QString times =
        CaptionsTab::formatTime(segment.startMicros()) + QStringLiteral(" \u2013 ") + CaptionsTab::formatTime(segment.endMicros());
    if (time_->text() != times) {
        time_->setText(times);
    }
    // The last segment has no next one to merge with.
    merge_->setVisible(!isLast);
    // The field takes the segment's text only when it differs: typing never moves the cursor.
    const QString text = QString::fromStdString(segment.text());
    if (id_ != segment.id() || field_->toPlainText() != text) {
        settingText_ = true;
        field_->setPlainText(text);
        settingText_ = false;
    }
    // Stored after the comparison above, which needs the previous id. The list files its rows
    // under this id once its refresh is done.
    id_ = segment.id();
}

// ---- CaptionSegmentList ----

CaptionSegmentList::CaptionSegmentList(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);
    refresh();
}

// Matches rows to segments by id, retires the rows that were not matched, then brings the layout
// into order. Keeping the rows matters while typing: each keystroke edits the project and leads
// back here, and a rebuilt row would lose focus and cursor.
void CaptionSegmentList::refresh() {
    const std::vector<quorvane::CaptionSegment> none;
    const auto& segments = controller_ ? controller_->state().timeline().activeCaptions() : none;
    std::vector<CaptionSegmentRow*> order;
    order.reserve(segments.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        CaptionSegmentRow* row = nullptr;
        // Ids are unique within a track; a repeated one gets a row of its own.
        if (auto it = rows_.find(segment.id()); it != rows_.end() && !seen.contains(segment.id())) {
            row = it->second;
        } else {
            row = new CaptionSegmentRow(controller_, this);
            row->setObjectName(QStringLiteral("captions.segment"));
        }
        seen.insert(segment.id());
        row->set(int(i), segment, i + 1 == segments.size());
        order.push_back(row);
    }
    // Rows of segments that are gone go; the layout follows the list's order.
    for (CaptionSegmentRow* row : order_) {
        if (std::find(order.begin(), order.end(), row) == order.end()) {
            column_->removeWidget(row);
            row->hide();
            // The deferred delete keeps the row alive until control is back in the event loop, so
            // a button handler of that row which led here can still finish.
            row->deleteLater();
        }
    }
    // A changed text or time leaves the order equal, so the layout is untouched then. After a
    // split, merge or removal all rows are taken out and appended again, because addWidget() only
    // adds at the end.
    if (order != order_) {
        for (CaptionSegmentRow* row : order) {
            column_->removeWidget(row);
        }
        for (CaptionSegmentRow* row : order) {
            column_->addWidget(row);
            row->show();
        }
    }
    order_ = std::move(order);
    // Built anew from the rows in use, so ids of removed segments disappear. emplace() keeps the
    // first row of a repeated id; a later one is made afresh at the next refresh.
    rows_.clear();
    for (CaptionSegmentRow* row : order_) {
        rows_.emplace(row->segmentId(), row);
    }
}

// ---- CaptionsTab ----

CaptionsTab::CaptionsTab(const InspectorPageContext& context, QWidget* parent)
    : QWidget(parent), controller_(context.services.controller), recordingPath_(context.args.recordingPath) {
    setObjectName(QStringLiteral("inspector.tab.captions"));
    const toolkit::ProviderContainer* container = context.services.container;
    // The services are copied into the tab, so the callbacks stay usable independently of the
    // container's copy.
    services_ = container ? *container->read(captionsTabServicesProvider) : CaptionsTabServices::standard();
    // The crumb store is optional; without it startJob() simply leaves no mark.
    if (container && container->has(crumbStoreProvider)) {
        crumbStore_ = container->read(crumbStoreProvider);
    }
    // Without a controller there is no job, and pressButton() and startJob() then return at once.
    if (controller_ && services_.makeController) {
        job_ = services_.makeController(controller_);
        jobListener_ = job_->addListener([this](const auto&) { onStatus(); });
    }
    build();
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
    refresh();
    // Sources known for this version of the recording show at once; otherwise the probe
    // starts after the first paint.
    if (services_.knownSources) {
        if (std::optional<std::vector<CaptionAudioSource>> known = services_.knownSources(recordingPath_)) {
            // Keeps paintEvent() from starting a probe whose answer is already here.
            sourcesAsked_ = true;
            setSources(std::move(known), false);
        }
    }
}

// Waiting for the first paint means that a tab which is made but never shown causes no probe. The
// flag limits it to one request per tab, however often it is painted.
void CaptionsTab::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!sourcesAsked_) {
        sourcesAsked_ = true;
        // The timer leaves the paint event before anything changes the widgets, and being tied to
        // this tab it does not fire once the tab is gone.
        QTimer::singleShot(0, this, [this] { startUnawaited(loadSources(recordingPath_), loggingErrorSink()); });
    }
}

CaptionsTab::~CaptionsTab() {
    if (job_) {
        // The listener goes first, so that ending the job cannot call onStatus() on a tab that is
        // being destroyed.
        job_->removeListener(jobListener_);
        // Leaving the tab ends the job: whisper-cli is stopped and nothing reaches the project.
        job_->dispose();
    }
    // With the listener gone, no final status will clear the activity mark, so it is cleared here.
    clearActivity();
}

// Negative times count as zero, and tenths are cut off, not rounded: 83,460,000 microseconds give
// "01:23.4".
QString CaptionsTab::formatTime(std::int64_t micros) {
    const std::int64_t us = std::max<std::int64_t>(0, micros);
    const std::int64_t minutes = (us / 60'000'000) % 60;
    const std::int64_t seconds = (us / 1'000'000) % 60;
    const std::int64_t tenths = (us / 100'000) % 10;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(tenths);
}

// Picks the text by the status type at compile time. A type without a branch, such as idle, gives
// an empty string, and refreshGenerate() hides the status line for that. A progress of 0.426 reads
// "43%".
QString CaptionsTab::statusText(const quorvane::CaptionGenerationStatus& status) {
    return std::visit(
        [](const auto& s) -> QString {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, quorvane::CaptionDownloadingModel>) {
                return QStringLiteral("Downloading model\u2026 %1%").arg(std::lround(s.progress * 100));
            } else if constexpr (std::is_same_v<S, quorvane::CaptionExtracting>) {
                return QStringLiteral("Extracting audio\u2026");
            } else if constexpr (std::is_same_v<S, quorvane::CaptionTranscribing>) {
                return QStringLiteral("Transcribing\u2026");
            } else if constexpr (std::is_same_v<S, quorvane::CaptionDone>) {
                return QStringLiteral("Done \u2014 %1 segments.").arg(s.count);
            } else if constexpr (std::is_same_v<S, quorvane::CaptionError>) {
                return s.message;
            } else if constexpr (std::is_same_v<S, quorvane::CaptionCancelled>) {
                return QStringLiteral("Cancelled.");
            } else {
                return QString();
            }
        },
        status);
}

// Tries the chip picked in this tab, then the source stored in the project, then the last one on
// offer. With microphone, system and mixed on offer and nothing picked or stored, that is mixed; a
// stored "system" in a recording with one stream falls back to the microphone. Empty while the
// sources are unknown or when there are none.
std::optional<CaptionAudioSource> CaptionsTab::effectiveSource() const {
    if (!sources_ || sources_->empty()) {
        return std::nullopt;
    }
    std::optional<CaptionAudioSource> s = source_;
    if (!s && controller_) {
        s = controller_->state().captionSource();
    }
    if (!s || std::find(sources_->begin(), sources_->end(), *s) == sources_->end()) {
        s = sources_->back();
    }
    return s;
}

QString CaptionsTab::buttonText() const { return static_cast<FilledButton*>(button_)->text(); }

// Creates the widgets once and leaves most of their visibility to refresh() and refreshGenerate().
// The source chips are missing here because they need the list that setSources() brings later.
void CaptionsTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 24);
    column->setSpacing(12);
    scroll_ = pageScroll(this, content);
    scroll_->setObjectName(QStringLiteral("captions.scroll"));
    outer->addWidget(scroll_);

    auto* heading = new InspectorSectionLabel(QStringLiteral("Generate"), content);
    heading->setContentsMargins(0, 0, 0, 0);
    column->addWidget(heading);
    spinner_ = new Spinner(content);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    failed_ = smallGrey(QStringLiteral("Could not read the recording audio."), content);
    column->addWidget(failed_);

    // Holds everything that makes sense only once the sources are known, so that it can be hidden
    // as a whole.
    generate_ = new QWidget(content);
    generateColumn_ = new QVBoxLayout(generate_);
    generateColumn_->setContentsMargins(0, 0, 0, 0);
    generateColumn_->setSpacing(12);
    placeholder_ = new InspectorPlaceholder(InspectorIcon::speakerOff, QStringLiteral("No audio"),
                                            QStringLiteral("This recording has no audio track to transcribe."),
                                            generate_);
    // The placeholder has to stay at position 0 and the button right after it: setSources()
    // inserts the chips at position 1, between the two.
    generateColumn_->addWidget(placeholder_);
    button_ = new FilledButton([this] { pressButton(); }, generate_);
    button_->setObjectName(QStringLiteral("captions.generate"));
    generateColumn_->addWidget(button_);
    consent_ = new QWidget(generate_);
    consent_->setObjectName(QStringLiteral("captions.consent"));
    {
        auto* v = new QVBoxLayout(consent_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(10);
        consentText_ = new QLabel(consent_);
        consentText_->setFont(textFont(12));
        consentText_->setWordWrap(true);
        setTextColour(consentText_, colour(0xFFFFFFFF, 0.85));
        v->addWidget(consentText_);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* download = new FilledButton([this] { acceptDownload(); }, consent_);
        download->setFixedHeight(34);
        download->set(InspectorIcon::captions, QStringLiteral("Download"));
        download->setObjectName(QStringLiteral("captions.consent.download"));
        auto* later = new FilledButton([this] { declineDownload(); }, consent_, true);
        // The icon given here is not painted, because a quiet button shows only its text.
        later->set(InspectorIcon::captions, QStringLiteral("Not now"));
        later->setObjectName(QStringLiteral("captions.consent.later"));
        row->addWidget(download);
        row->addWidget(later);
        v->addLayout(row);
    }
    // Hidden explicitly, because pressButton() takes a question that is not hidden for one that is
    // waiting for an answer.
    consent_->hide();
    generateColumn_->addWidget(consent_);
    progress_ = new ProgressLine(generate_);
    progress_->setObjectName(QStringLiteral("captions.progress"));
    progress_->hide();
    generateColumn_->addWidget(progress_);
    status_ = smallGrey(QString(), generate_);
    status_->setObjectName(QStringLiteral("captions.status"));
    generateColumn_->addWidget(status_);
    // Goes straight to startJob(), so a failed job is repeated without passing through the
    // download question.
    retry_ = new FilledButton([this] { startJob(); }, generate_, true);
    static_cast<FilledButton*>(retry_)->set(InspectorIcon::captions, QStringLiteral("Retry"));
    retry_->setObjectName(QStringLiteral("captions.retry"));
    retry_->hide();
    generateColumn_->addWidget(retry_);
    column->addWidget(generate_);

    captionsSection_ = new QWidget(content);
    captionsSection_->setObjectName(QStringLiteral("captions.section"));
    {
        auto* v = new QVBoxLayout(captionsSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        v->addWidget(new InspectorSectionDivider(captionsSection_));
        auto* styleLabel = new InspectorSectionLabel(QStringLiteral("Style"), captionsSection_);
        styleLabel->setContentsMargins(0, 0, 0, 0);
        v->addWidget(styleLabel);
        style_ = new CaptionStyleControls(controller_, captionsSection_);
        v->addWidget(style_);
        v->addWidget(new InspectorSectionDivider(captionsSection_));
        auto* segmentsLabel = new InspectorSectionLabel(QStringLiteral("Segments"), captionsSection_);
        segmentsLabel->setContentsMargins(0, 0, 0, 0);
        v->addWidget(segmentsLabel);
        list_ = new CaptionSegmentList(controller_, captionsSection_);
        v->addWidget(list_);
    }
    column->addWidget(captionsSection_);
    column->addStretch(1);
}

void CaptionsTab::refresh() {
    const bool captions = hasCaptions(controller_.get());
    captionsSection_->setVisible(captions);
    if (captions) {
        style_->refresh();
        list_->refresh();
    } else if (hadCaptions_) {
        list_->refresh();
    }
    hadCaptions_ = captions;
    // Needed on project changes too, since the button's text depends on whether captions exist and
    // the selected chip may follow the project's stored source.
    refreshGenerate();
}

// Derives the generate part from the current state instead of from what changed, so it can be
// called at any time and in any order. It shows one of three things: the spinner while the sources
// are awaited, the message after a failure, or the controls.
void CaptionsTab::refreshGenerate() {
    const bool known = sources_.has_value();
    spinner_->setVisible(!known && !sourcesFailed_);
    failed_->setVisible(sourcesFailed_);
    generate_->setVisible(known);
    // Everything below reads the source list, so it must not run before there is one.
    if (!known) {
        return;
    }
    const bool empty = sources_->empty();
    placeholder_->setVisible(empty);
    button_->setVisible(!empty);
    if (chips_) {
        // With a single source there is nothing to choose, so the chips need at least two.
        chips_->setVisible(!empty && sources_->size() >= 2);
        chips_->setSelected(effectiveSource());
    }
    // Without a job the status counts as idle, which leaves the button in its generate form and
    // the status line empty unless a reminder is due.
    const quorvane::CaptionGenerationStatus status =
        job_ ? job_->state() : quorvane::CaptionGenerationStatus(quorvane::CaptionIdle{});
    const bool running = quorvane::isCaptionJobRunning(status);
    auto* button = static_cast<FilledButton*>(button_);
    if (running) {
        button->set(InspectorIcon::stop, QStringLiteral("Cancel"));
    } else {
        button->set(InspectorIcon::captions, hasCaptions(controller_.get()) ? QStringLiteral("Regenerate captions")
                                                                             : QStringLiteral("Generate captions"));
    }
    // The reminder after "Not now" stands until the job does something of its own.
    if (!std::holds_alternative<quorvane::CaptionIdle>(status)) reminded_ = false;
    const QString text = reminded_ ? declinedReminderText() : statusText(status);
    status_->setVisible(!empty && !text.isEmpty());
    if (status_->text() != text) {
        status_->setText(text);
    }
    const auto* downloading = std::get_if<quorvane::CaptionDownloadingModel>(&status);
    progress_->setVisible(!empty && downloading != nullptr);
    if (downloading) static_cast<ProgressLine*>(progress_)->setValue(downloading->progress);
    const auto* error = std::get_if<quorvane::CaptionError>(&status);
    // Retry is offered only for errors that the job itself marks as worth repeating.
    retry_->setVisible(!empty && error != nullptr && error->retry);
    // An open download question makes no sense while a job runs or when there is nothing to
    // transcribe.
    if (running || empty) consent_->hide();
    setTextColour(status_, std::holds_alternative<quorvane::CaptionError>(status) ? colour(kError)
                                                                                   : colour(kSecondaryGrey));
}

// One button both starts and stops: while a job runs a press cancels it, otherwise it leads to the
// download question or straight to startJob().
void CaptionsTab::pressButton() {
    if (!job_ || !sources_ || sources_->empty()) {
        return;
    }
    if (quorvane::isCaptionJobRunning(job_->state())) {
        job_->cancel();
        return;
    }
    // isHidden() tells whether the question itself was hidden, regardless of whether the tab is on
    // screen.
    if (!consent_->isHidden()) {
        return;  // the question is open: its buttons answer it
    }
    // Before the first download, say what will be fetched and ask; a yes is kept. After
    // "Not now" the question is not put again on the next press in this session: that press
    // says why nothing happens, and a press right after it asks again.
    if (services_.modelOffer && !(services_.downloadAllowed && services_.downloadAllowed())) {
        // An empty offer means there is nothing to download, so the press goes on to startJob()
        // without a question.
        if (const std::optional<SpeechModelOffer> offer = services_.modelOffer()) {
            // After "Not now" the declined flag is set and reminded_ is false, so the next press
            // sets reminded_ and shows the reminder. The press after that finds it true, clears it
            // and opens the question again.
            if (downloadDeclinedThisSession() && !reminded_) {
                reminded_ = true;
                refreshGenerate();
                return;
            }
            reminded_ = false;
            consentText_->setText(speechModelOfferText(*offer));
            consent_->show();
            refreshGenerate();
            return;
        }
    }
    reminded_ = false;
    startJob();
}

void CaptionsTab::acceptDownload() {
    if (services_.allowDownload) services_.allowDownload();
    // A yes overrides an earlier "Not now" of this session, which would otherwise still bring up
    // the reminder if the question were needed again.
    setDownloadDeclinedThisSession(false);
    consent_->hide();
    startJob();
}

void CaptionsTab::declineDownload() {
    setDownloadDeclinedThisSession(true);
    consent_->hide();
}

namespace {
bool& declinedFlag() {
    // One flag for the whole process, so the answer given in one tab holds in the next one too and
    // is forgotten when the program ends.
    static bool declined = false;
    return declined;
}
}  // namespace

bool CaptionsTab::downloadDeclinedThisSession() { return declinedFlag(); }
void CaptionsTab::setDownloadDeclinedThisSession(bool declined) { declinedFlag() = declined; }

QString CaptionsTab::declinedReminderText() {
    return QStringLiteral("Captions need the speech model, which you chose not to download for now. Press again to be "
                          "asked about the download.");
}

// Reached from the main button, the download question and Retry. It therefore tests for a running
// job itself, so that two jobs are not started side by side.
void CaptionsTab::startJob() {
    if (!job_ || quorvane::isCaptionJobRunning(job_->state())) {
        return;
    }
    const std::optional<CaptionAudioSource> source = effectiveSource();
    if (!source) {
        return;
    }
    if (crumbStore_) {
        // The mark is set and written before the job begins, so the store already names the
        // activity while the work is going on.
        crumbStore_->setActivity(quorvane::Json{{"op", "transcribe"}});
        crumbStore_->writeIfDirty();
        markedActivity_ = true;
    }
    // The job holds what it needs; a tab that goes meanwhile disposes the controller.
    startUnawaited(job_->generate(*source, recordingPath_), loggingErrorSink());
}

void CaptionsTab::onStatus() {
    const auto& status = job_->state();
    // Only these three end a job; in the stages before them the activity mark has to stay.
    if (std::holds_alternative<quorvane::CaptionDone>(status) || std::holds_alternative<quorvane::CaptionError>(status) ||
        std::holds_alternative<quorvane::CaptionCancelled>(status)) {
        clearActivity();
    }
    refreshGenerate();
}

void CaptionsTab::clearActivity() {
    // Only our own mark: an export that runs meanwhile keeps its activity.
    if (!markedActivity_ || !crumbStore_) {
        return;
    }
    // Reset first, so that one mark is cleared at most once, even though both onStatus() and the
    // destructor come here.
    markedActivity_ = false;
    const auto& activity = crumbStore_->activity();
    // The is_object() test comes first because value() throws on any other JSON type; a missing
    // "op" reads as an empty string and is left alone.
    if (activity && activity->is_object() && activity->value("op", std::string()) == "transcribe") {
        crumbStore_->setActivity(std::nullopt);
    }
}

QCoro::Task<void> CaptionsTab::loadSources(QString path) {
    // The tab may be deleted while the listing is awaited. The guarded pointer then becomes null,
    // and no member may be touched after that.
    QPointer<CaptionsTab> self(this);
    std::optional<std::vector<CaptionAudioSource>> sources;
    bool failed = false;
    try {
        QCoro::Task<std::vector<CaptionAudioSource>> listing = services_.audioSources(path);
        sources = co_await std::move(listing);
    } catch (...) {
        // The error becomes a flag, so the page can say that the audio could not be read instead
        // of leaving the spinner turning.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    setSources(std::move(sources), failed);
}

void CaptionsTab::setSources(std::optional<std::vector<CaptionAudioSource>> sources, bool failed) {
    sourcesFailed_ = failed;
    sources_ = std::move(sources);
    // Chips are made once and keep the list they were made with; for fewer than two sources none
    // are made, and chips_ stays null.
    if (sources_ && sources_->size() >= 2 && !chips_) {
        chips_ = new CaptionSourceChips(
            *sources_, effectiveSource(),
            [this](CaptionAudioSource s) {
                // The choice is kept in this tab and given to the job at the next start; picking a
                // chip does not itself edit the project.
                source_ = s;
                refreshGenerate();
            },
            generate_);
        chips_->setObjectName(QStringLiteral("captions.sources"));
        generateColumn_->insertWidget(1, chips_);
    }
    refreshGenerate();
}

QWidget* makeCaptionsTabPage(const InspectorPageContext& context) { return new CaptionsTab(context); }

}  // namespace vantlo
