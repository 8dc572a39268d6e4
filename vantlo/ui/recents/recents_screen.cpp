/*
 * Shows the recording history as a scrolling grid of cards, each with a thumbnail, a date and a
 * subtitle. A refresh loads the entries from the store, notes which video files still exist, then
 * rebuild throws the old cards away and makes new ones. A card asks for its thumbnail when it is
 * first painted, and the screen keeps one shared request per video path, so cards made again after
 * a removal reuse finished pictures. Work that awaits can outlast the page, so refresh and remove
 * check a shared flag before they touch members again.
 */
#include "vantlo/ui/recents/recents_screen.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include <qcoro/qcorosignal.h>

#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo {

using quorvane::RecordingHistoryEntry;

namespace {

// Width over height of a whole card. At 280 wide a card is 227.5 high: 157.5 for the 16:9 picture
// and 70 for the two text lines and their spacing.
constexpr double tileAspect = 1.2307692307692308;
constexpr int maxTileWidth = 280;
constexpr int gap = 16;
constexpr int inset = 20;
constexpr QRgb loadingBox = 0xFF23232F;

// Takes an opacity from 0 to 1 and rounds it to an alpha byte: 0.24 gives 61, 0.6 gives 153.
QColor white(double opacity) { return QColor(255, 255, 255, int(std::lround(opacity * 255))); }

// Sizes the font in pixels, the unit the layout arithmetic here uses; the family and other traits
// stay those of the base font.
QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// A picture that did not come: a frame with a broken corner.
void paintBrokenImage(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // All strokes and offsets scale with the width, the vertical ones too, so the box should be
    // square.
    const double s = box.width();
    QPen pen(colour, s / 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(s * 0.12, s * 0.16, -s * 0.12, -s * 0.16);
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.top());
    // From here the outline turns inward in a zigzag down to the middle of the bottom edge, which
    // leaves the lower right corner out of the frame.
    path.lineTo(r.right(), r.center().y() - s * 0.08);
    path.lineTo(r.right() - s * 0.14, r.center().y() + s * 0.02);
    path.lineTo(r.right() - s * 0.28, r.center().y() - s * 0.06);
    path.lineTo(r.center().x(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(r.left() + s * 0.1, r.bottom() - s * 0.12), QPointF(r.left() + s * 0.28, r.center().y()));
    p.drawLine(QPointF(r.left() + s * 0.28, r.center().y()), QPointF(r.left() + s * 0.42, r.bottom() - s * 0.2));
    p.restore();
}

// A clock inside an arrow running back: the history.
void paintHistory(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    p.setPen(QPen(colour, s / 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF ring = box.adjusted(s * 0.14, s * 0.14, -s * 0.1, -s * 0.1);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
    // one starts at 200° and runs 330° clockwise, leaving a gap from 200° to 230° for the
    // arrowhead.
    p.drawArc(ring, 200 * 16, -330 * 16);
    const QPointF c = ring.center();
    p.drawLine(c, QPointF(c.x(), c.y() - ring.height() * 0.28));
    p.drawLine(c, QPointF(c.x() + ring.width() * 0.2, c.y() + ring.height() * 0.12));
    // The arc's starting point at 200°, as fractions of the ring: half of cos 200° puts it 0.03 in
    // from the left, half of sin 200° puts it 0.17 below the centre. Change the arc's start and
    // this has to follow.
    const QPointF tip(ring.left() + ring.width() * 0.03, c.y() + ring.height() * 0.17);
    p.drawLine(tip, tip + QPointF(-s * 0.1, -s * 0.1));
    p.drawLine(tip, tip + QPointF(s * 0.13, -s * 0.05));
    p.restore();
}

// A circular arrow: refresh.
void paintRefresh(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    p.setPen(QPen(colour, s / 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF ring = box.adjusted(s * 0.2, s * 0.2, -s * 0.2, -s * 0.2);
    // Starts at 60° and runs 300° counter-clockwise, so the gap lies between 0° and 60°.
    p.drawArc(ring, 60 * 16, 300 * 16);
    // The arc's start at 60°, where the arrowhead sits. The sine is subtracted because y grows
    // downward on screen.
    const QPointF end(ring.center().x() + ring.width() / 2 * std::cos(M_PI / 3),
                      ring.center().y() - ring.height() / 2 * std::sin(M_PI / 3));
    p.drawLine(end, end + QPointF(-s * 0.2, -s * 0.02));
    p.drawLine(end, end + QPointF(s * 0.02, s * 0.2));
    p.restore();
}

// A left-pointing chevron: back.
void paintBack(QPainter& p, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    p.setPen(QPen(colour, s / 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    p.drawLine(c + QPointF(s * 0.12, -s * 0.25), c + QPointF(-s * 0.13, 0));
    p.drawLine(c + QPointF(-s * 0.13, 0), c + QPointF(s * 0.12, s * 0.25));
    p.restore();
}

// Adapts one of the icon painters above to a round-the-centre 20 pixel box inside a 36 pixel
// button. The icon is a plain function pointer, so the stored lambda depends on no object's
// lifetime.
class IconButton : public SpringHoverButton {
public:
    IconButton(void (*icon)(QPainter&, const QRectF&, const QColor&), std::function<void()> onTap, QWidget* parent)
        : SpringHoverButton(
              [icon](QPainter& p, const QRectF& r) {
                  const QRectF box(r.center() - QPointF(10, 10), QSizeF(20, 20));
                  icon(p, box, Qt::white);
              },
              std::move(onTap), 18, parent) {
        setFixedSize(36, 36);
        setCursor(Qt::PointingHandCursor);
    }
};

// Centres the icon, title and wrapped text as one block: it adds up their heights first, then
// draws downward from half that total above the middle. The text is measured in the same width it
// is drawn in, so the line breaks agree.
class EmptyState : public QWidget {
public:
    explicit EmptyState(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("recentsEmptyState")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF area = QRectF(rect()).adjusted(32, 0, -32, 0);
        const QFont title = pixelFont(font(), 18, QFont::Medium);
        const QFont body = pixelFont(font(), 13, QFont::Normal);
        const QRectF bodyBox =
            QFontMetricsF(body).boundingRect(area, Qt::AlignHCenter | Qt::TextWordWrap, bodyText());
        const double total = 56 + 16 + QFontMetricsF(title).height() + 8 + bodyBox.height();
        double y = area.center().y() - total / 2;
        paintHistory(p, QRectF(area.center().x() - 28, y, 56, 56), white(0.24));
        y += 56 + 16;
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(QRectF(area.left(), y, area.width(), QFontMetricsF(title).height()), Qt::AlignHCenter,
                   QStringLiteral("No recordings yet"));
        y += QFontMetricsF(title).height() + 8;
        p.setFont(body);
        p.setPen(white(0.6));
        p.drawText(QRectF(area.left(), y, area.width(), bodyBox.height() + 2), Qt::AlignHCenter | Qt::TextWordWrap,
                   bodyText());
    }

private:
    static QString bodyText() {
        return QStringLiteral("Recordings you finish will show up here so you can re-open them later.");
    }
};

// Paints only the background, the divider and the title; the buttons are child widgets that the
// screen lays out on top. The title starts at 52 to clear the back button, which ends at 46 (a
// margin of 10 plus 36), and the bottom pixel row is kept for the divider.
class TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget* parent) : QWidget(parent) { setFixedHeight(56); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.fillRect(rect(), qcolor(palette.surfaceElevated()));
        p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(palette.dividerSubtle()));
        p.setFont(pixelFont(font(), 18, QFont::DemiBold));
        p.setPen(qcolor(palette.textPrimary()));
        p.drawText(QRect(52, 0, width() - 104, height() - 1), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Recent recordings"));
    }
};

// Every card's request starts here; its result reaches the request only.
QCoro::Task<void> fetchThumbnail(std::shared_ptr<RecordingThumbnailService> service, RecordingHistoryEntry entry,
                                 std::shared_ptr<ThumbnailRequest> request) {
    // Stays empty when the service throws, which finish turns into the failed state.
    std::optional<RecordingThumbnail> thumb;
    try {
        // The service, entry and request are parameters held by value, so they live in the
        // coroutine's frame and stay valid if the page closes during the wait.
        thumb = co_await service->thumbFor(entry);
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("No thumbnail for a recent recording"),
                                          QString::fromUtf8(e.what()));
    }
    // Outside the try block so that a caught error also ends the request; otherwise its card would
    // stay on the loading box and settleThumbnails would go on waiting.
    request->finish(std::move(thumb));
}

}  // namespace

QString formatCardDate(quorvane::Timestamp time) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Goes through UTC milliseconds and then to local time, so the card shows the viewer's own
    // clock.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // Midnight and noon both give remainder 0 and must read 12: 00:07 becomes 12:07 AM, 13:05
    // becomes 1:05 PM.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1 %2, %3 · %4:%5 %6")
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.day())
        .arg(d.year())
        .arg(hour12)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString formatCardDuration(Duration duration) {
    // The count is taken as microseconds, cut to whole seconds, with negative values raised to
    // zero. 125,900,000 gives 125 seconds and "2:05". Minutes don't roll over into hours: 3,725
    // seconds reads "62:05".
    const std::int64_t total = std::max<std::int64_t>(0, duration.count() / 1'000'000);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

void ThumbnailRequest::finish(std::optional<RecordingThumbnail> thumbnail) {
    thumbnail_ = std::move(thumbnail);
    // The result and state are settled before the signal goes out, so a repaint or a resumed wait
    // sees the final values. An empty result means failed.
    state_ = thumbnail_ ? State::ready : State::failed;
    emit finished();
}

// --- card ---

RecordingCard::RecordingCard(RecordingHistoryEntry entry, bool exists, std::function<void()> onOpen,
                             std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), exists_(exists), onOpen_(std::move(onOpen)) {
    setObjectName(QStringLiteral("recordingCard"));
    // Screen readers name a card by its recording.
    setAccessibleName(QFileInfo(QString::fromStdString(entry_.videoPath())).fileName());
    setAttribute(Qt::WA_Hover);
    // Matches the test in mouseReleaseEvent: a card whose file is gone does not open, so it gets
    // no hand cursor.
    if (exists_) setCursor(Qt::PointingHandCursor);
    remove_ = new SpringHoverButton(
        [](QPainter& p, const QRectF& r) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 138));
            p.drawEllipse(r);
            paintGlyph(p, Glyph::close, QRectF(r.center() - QPointF(8, 8), QSizeF(16, 16)), Qt::white);
        },
        std::move(onRemove), 14, this);
    remove_->setObjectName(QStringLiteral("removeFromHistory"));
    remove_->setToolTip(QStringLiteral("Remove from history"));
    remove_->setFixedSize(28, 28);
    // Hidden until the pointer enters the card. It appears for missing files too, so their entries
    // can still be removed.
    remove_->hide();
}

// Moving the pointer onto the remove button does not count as leaving the card, since the button
// is its child, so the button stays visible under the pointer.
void RecordingCard::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    remove_->setVisible(hovered);
    update();
}

// The 16:9 picture area, derived from the width alone: 280 wide gives 157.5 high. Painting, the
// click test and the remove button's position all rely on it.
QRectF RecordingCard::thumbRect() const { return QRectF(0, 0, width(), width() * 9.0 / 16.0); }

void RecordingCard::resizeEvent(QResizeEvent*) {
    // Keeps the 28 pixel button 4 pixels from the top and right edges; on a card 238 wide its left
    // edge is at 206.
    remove_->move(int(thumbRect().right()) - 4 - 28, 4);
}

void RecordingCard::enterEvent(QEnterEvent*) { setHovered(true); }
void RecordingCard::leaveEvent(QEvent*) { setHovered(false); }

void RecordingCard::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release over the picture opens the recording; the text beneath it does not react.
    if (exists_ && event->button() == Qt::LeftButton && thumbRect().contains(event->position()) && onOpen_) {
        onOpen_();
    }
}

// Runs on every paint, but asks the source only until it has a request. Cards for missing files
// never ask.
void RecordingCard::ensureRequest() {
    if (request_ || !exists_ || !source_) return;
    request_ = source_();
    // The fetch may already be done when the source returns, and then no signal will follow; the
    // current paint simply uses the result. Passing the card as receiver drops the connection when
    // the card is destroyed, even if the request lives on.
    if (request_ && request_->state() == ThumbnailRequest::State::pending) {
        connect(request_.get(), &ThumbnailRequest::finished, this, qOverload<>(&QWidget::update));
    }
}

QString RecordingCard::subtitle() const {
    const QString size = QStringLiteral("%1×%2").arg(entry_.widthPx()).arg(entry_.heightPx());
    // The dimensions come from the history entry and show at once; the duration arrives with the
    // thumbnail, so "1920×1080" can later become "0:42 · 1920×1080".
    if (request_ && request_->thumbnail() && request_->thumbnail()->duration()) {
        return formatCardDuration(*request_->thumbnail()->duration()) + QStringLiteral(" · ") + size;
    }
    return size;
}

void RecordingCard::paintEvent(QPaintEvent*) {
    // Asking from the paint event makes loading lazy: a card scrolled out of view starts no fetch
    // until it comes into view.
    ensureRequest();
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF thumb = thumbRect();
    QPainterPath clip;
    clip.addRoundedRect(thumb, 10, 10);
    p.fillPath(clip, qcolor(palette.surfaceCard()));
    const QRectF icon(thumb.center() - QPointF(16, 16), QSizeF(32, 32));
    if (!exists_ || !request_) {
        paintBrokenImage(p, icon, white(0.24));
    } else if (request_->state() == ThumbnailRequest::State::pending) {
        p.fillPath(clip, QColor::fromRgba(loadingBox));
    } else {
        QImage image;
        // The card keeps no decoded picture, only the file's location. A file that can't be read
        // gives a null image and falls through to the broken picture.
        if (request_->thumbnail()) image = QImageReader(request_->thumbnail()->file()).read();
        if (image.isNull()) {
            paintBrokenImage(p, icon, white(0.24));
        } else {
            // Fits the whole image inside the area without cropping. A 1080×1920 image in a
            // 280×157.5 area becomes about 88.6×157.5, with the card surface showing on both
            // sides.
            QSizeF fit = QSizeF(image.size()).scaled(thumb.size(), Qt::KeepAspectRatio);
            const QRectF target(thumb.center() - QPointF(fit.width() / 2, fit.height() / 2), fit);
            p.save();
            // Rounds the image's corners. The clip must be undone before the text is drawn,
            // because the text lies wholly below it and would vanish.
            p.setClipPath(clip);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, image);
            p.restore();
        }
    }
    double y = thumb.bottom() + 8;
    const QFont title = pixelFont(font(), 13, QFont::Medium);
    p.setFont(title);
    p.setPen(exists_ ? Qt::white : white(0.38));
    const double titleH = QFontMetricsF(title).height();
    p.drawText(QRectF(0, y, width(), titleH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title).elidedText(formatCardDate(entry_.recordedAt()), Qt::ElideRight, width()));
    y += titleH + 2;
    const QFont sub = pixelFont(font(), 12, QFont::Normal);
    p.setFont(sub);
    p.setPen(exists_ ? white(0.6) : white(0.24));
    p.drawText(QRectF(0, y, width(), QFontMetricsF(sub).height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(sub).elidedText(subtitle(), Qt::ElideRight, width()));
}

// --- screen ---

RecentsScreen::RecentsScreen(QWidget* parent)
    : RecentsScreen(std::make_shared<quorvane::RecordingHistoryStore>(),
                    std::make_shared<RecordingThumbnailService>(), parent) {}

RecentsScreen::RecentsScreen(std::shared_ptr<quorvane::RecordingHistoryStore> store,
                             std::shared_ptr<RecordingThumbnailService> thumbnails, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), thumbnails_(std::move(thumbnails)) {
    setObjectName(QStringLiteral("recentsPage"));
    open_ = [](QString path) { startUnawaited(openRecording(path), loggingErrorSink()); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    titleBar_ = new TitleBar(this);
    auto* back = new IconButton(paintBack, [this] { popRouteOf(this); }, titleBar_);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Back"));
    auto* refreshButton = new IconButton(
        paintRefresh, [this] { startUnawaited(refresh(), loggingErrorSink()); }, titleBar_);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    auto* bar = new QHBoxLayout(titleBar_);
    bar->setContentsMargins(10, 0, 6, 1);
    bar->addWidget(back);
    bar->addStretch(1);
    bar->addWidget(refreshButton);
    column->addWidget(titleBar_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // layoutCards sets the grid's size itself, so the scroll area must not resize it.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_ = new QWidget();
    scroll_->setWidget(grid_);
    // The page paints its own background; setWidget turns the grid's fill on.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    grid_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    empty_ = new EmptyState(this);
    column->addWidget(empty_, 1);
    auto* spinnerHolder = new QWidget(this);
    auto* spinnerRow = new QHBoxLayout(spinnerHolder);
    // Made before the page is placed under the theme: the default palette's accent.
    spinner_ = new CtaSpinner(28, qcolor(AppPalette::of(PaletteId::midnight).accent()), spinnerHolder);
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    // From here on spinner_ means the holder, not the spinner inside it. rebuild shows and hides
    // the holder, which takes its stretch space and its child along.
    spinner_ = spinnerHolder;
    column->addWidget(spinnerHolder, 1);
    // Has to follow the creation of all the widgets above, since rebuild uses the spinner, the
    // empty state, the scroll area and the grid. refresh also calls it at once, before its first
    // wait.
    rebuild();
    startUnawaited(refresh(), loggingErrorSink());
}

// Tells suspended coroutines, which hold their own copy of the flag's pointer, that the members
// are gone.
RecentsScreen::~RecentsScreen() { *alive_ = false; }

// Asks whether the widget was explicitly hidden, so the answer holds even while the page itself is
// not on screen.
bool RecentsScreen::showsEmptyState() const { return !empty_->isHidden(); }

QCoro::Task<void> RecentsScreen::refresh() {
    // Everything needed across the wait is copied first, because the page may be destroyed before
    // the coroutine resumes. The store's copy also keeps the store alive while it loads.
    auto alive = alive_;
    QPointer<RecentsScreen> self(this);
    auto store = store_;
    loading_ = true;
    // Shows the spinner on the first load only; on a later refresh entries_ is already set, so the
    // old cards stay up during the wait.
    rebuild();
    std::vector<RecordingHistoryEntry> loaded = co_await store->load();
    // Built in a local map, so no member is touched before the check that the page still exists.
    std::map<QString, bool> presence;
    for (const auto& e : loaded) {
        const QString path = QString::fromStdString(e.videoPath());
        presence[path] = QFileInfo(path).isFile();
    }
    if (!*alive || !self) co_return;
    entries_ = std::move(loaded);
    presence_ = std::move(presence);
    // Dropping the requests together with the service's memory cache makes the new cards ask the
    // service again. A fetch still running finishes its old request and can't overwrite a new one.
    requests_.clear();
    thumbnails_->clearMemoryCache();
    loading_ = false;
    rebuild();
}

// The entry is taken by value because the coroutine still needs it after the wait.
QCoro::Task<void> RecentsScreen::remove(RecordingHistoryEntry entry) {
    auto alive = alive_;
    QPointer<RecentsScreen> self(this);
    auto store = store_;
    std::vector<RecordingHistoryEntry> next = co_await store->removeByPath(entry.videoPath());
    if (!*alive || !self) co_return;
    const QString path = QString::fromStdString(entry.videoPath());
    entries_ = std::move(next);
    presence_.erase(path);
    // Only this path's request goes; the others stay, so the rebuilt cards show their thumbnails
    // without a new fetch.
    requests_.erase(path);
    rebuild();
}

std::shared_ptr<ThumbnailRequest> RecentsScreen::requestFor(const RecordingHistoryEntry& entry) {
    const QString path = QString::fromStdString(entry.videoPath());
    // Finished requests are reused too, failed ones included, until refresh clears the map.
    // Entries with the same path share one request.
    if (auto it = requests_.find(path); it != requests_.end()) return it->second;
    auto request = std::make_shared<ThumbnailRequest>();
    // Stored before the fetch starts, since the fetch may run to its end within the call below.
    requests_[path] = request;
    startUnawaited(fetchThumbnail(thumbnails_, entry, request), loggingErrorSink());
    return request;
}

QCoro::Task<void> RecentsScreen::settleThumbnails() {
    // Shared pointers keep each request alive through the waits below, even if a refresh empties
    // the map meanwhile.
    std::vector<std::shared_ptr<ThumbnailRequest>> pending;
    for (RecordingCard* card : cards_) {
        // Starts the fetch for cards that have not been painted yet, so the wait covers the entire
        // grid and not just its visible part.
        card->ensureRequest();
        if (card->request() && card->request()->state() == ThumbnailRequest::State::pending) {
            pending.push_back(requests_[QString::fromStdString(card->entry().videoPath())]);
        }
    }
    for (const auto& request : pending) {
        // Checked again because a request may finish while an earlier one is awaited; waiting for
        // a signal already sent would never end.
        if (request->state() == ThumbnailRequest::State::pending) {
            co_await qCoro(request.get(), &ThumbnailRequest::finished);
        }
    }
}

void RecentsScreen::rebuild() {
    // Deletion is deferred because a rebuild can be set off by a click on a card's own remove
    // button, whose code may still be running.
    for (RecordingCard* card : cards_) card->deleteLater();
    cards_.clear();
    // Exactly one of the three views shows: the spinner while loading with no entries yet, the
    // empty state for a loaded but empty list, the grid otherwise.
    const bool firstLoad = loading_ && !entries_;
    const bool none = !firstLoad && entries_ && entries_->empty();
    spinner_->setVisible(firstLoad);
    empty_->setVisible(none);
    scroll_->setVisible(!firstLoad && !none);
    if (entries_) {
        for (const RecordingHistoryEntry& entry : *entries_) {
            const QString path = QString::fromStdString(entry.videoPath());
            // A path with no recorded presence counts as missing. Testing with count first keeps
            // the lookup from adding an entry to the map.
            const bool exists = presence_.count(path) ? presence_[path] : false;
            auto* card = new RecordingCard(
                entry, exists, [this, path] { if (open_) open_(path); },
                [this, entry] { startUnawaited(remove(entry), loggingErrorSink()); }, grid_);
            if (exists) card->setRequestSource([this, entry] { return requestFor(entry); });
            // Needed because a child added to a parent that is already visible stays hidden until
            // it is shown.
            card->show();
            cards_.push_back(card);
        }
    }
    layoutCards();
}

void RecentsScreen::layoutCards() {
    const int available = std::max(1, scroll_->viewport()->width() - 2 * inset);
    // Rounds available / 296 up to whole columns. With 1000 pixels available, 1295 / 296 gives 4
    // columns, each (1000 - 48) / 4 = 238 wide and 193.375 high. The lower bound of 1 guards the
    // divisions below.
    const int columns = std::max(1, (available + gap + maxTileWidth - 1) / (maxTileWidth + gap));
    const double tileW = (available - gap * (columns - 1)) / double(columns);
    const double tileH = tileW / tileAspect;
    // Rounds up so that a part-filled last row counts: 9 cards in 4 columns need 3 rows, and no
    // cards need none.
    const int rows = (int(cards_.size()) + columns - 1) / columns;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const int r = int(i) / columns;
        const int c = int(i) % columns;
        // Each position is computed from the exact tile size and then rounded, so rounding errors
        // don't add up across a row or down the grid.
        cards_[i]->setGeometry(QRect(int(std::lround(inset + c * (tileW + gap))),
                                     int(std::lround(inset + r * (tileH + gap))), int(tileW), int(tileH)));
    }
    // For 3 rows of 193.375 the height is 40 + 580.125 + 32, rounded up to 653. Without rows the
    // gap term is held at zero instead of going negative.
    grid_->resize(scroll_->viewport()->width(), int(std::ceil(2 * inset + rows * tileH + std::max(0, rows - 1) * gap)));
}

void RecentsScreen::resizeEvent(QResizeEvent*) { layoutCards(); }

void RecentsScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Shows through behind the cards because the scroll area, its viewport and the grid have their
    // own fill turned off.
    p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).appBackground()));
}

}  // namespace vantlo
