/*
 * Shows a dialog of interrupted recordings and lets each be recovered or discarded, or all be
 * discarded at once. The rows are drawn by rebuild() from three pieces of state: the remaining
 * candidates, the ids being worked on and the result texts. An action changes that state, calls
 * rebuild(), awaits its callback, then changes the state and rebuilds again. The callbacks may
 * finish after the dialog is gone, so each coroutine works on copies and checks the shared alive
 * flag before touching members. The free functions at the end put the dialog on the navigator and
 * connect it to the recovery service.
 */
#include "vantlo/ui/recovery/recovery_modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_controls.h"

namespace vantlo {

namespace {

const QString kRecovered = QStringLiteral("Recovered");
const QString kNotRecovered = QStringLiteral("Couldn't recover");
const QString kNotDiscarded = QStringLiteral("Couldn't discard");

QLabel* whiteLabel(const QString& text, int px, int alpha) {
    auto* label = new QLabel(text);
    // Plain text keeps Qt from reading markup in the string. The alpha below runs from 0 to 255,
    // so 138 is about 54 % opaque and 179 about 70 %.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(px);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1);").arg(alpha));
    return label;
}

}  // namespace

QString recoveryRowText(const SessionMarker& marker) {
    // QDateTime keeps milliseconds only, so the microsecond digits never apply.
    QString text = marker.startedAt().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    text += QStringLiteral(" · %1 fps").arg(marker.fps());
    // A marker without a known width leaves the size out: 60 fps at 1920 by 1080 ends in "· 60 fps
    // · 1920×1080", while width 0 ends after the fps.
    if (marker.width() >= 1) {
        text += QStringLiteral(" · %1×%2").arg(marker.width()).arg(marker.height());
    }
    return text;
}

// Builds the fixed parts once and leaves the rows to rebuild(), which must come last because it
// uses the row layout, the line for older entries and the button for discarding all.
RecoveryModal::RecoveryModal(std::vector<RecoveryCandidate> candidates, Recover recover, Discard discard, QWidget* parent)
    : QWidget(parent), remaining_(std::move(candidates)), recover_(std::move(recover)), discard_(std::move(discard)) {
    setObjectName(QStringLiteral("recoveryModal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    QLabel* title = themedLabel(QStringLiteral("Recover unfinished recordings?"), 20, QFont::DemiBold, false);
    title->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(title);
    column->addSpacing(16);

    // The content: at most 480 wide and 360 high, the rows scrolling inside it.
    auto* content = new QWidget;
    content->setMaximumSize(480, 360);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(themedLabel(
        QStringLiteral("Quorvane didn't shut down cleanly. We found recordings that were still being captured."), 13,
        QFont::Normal, false));
    inner->addSpacing(12);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleQuietScrollBar(scroll);
    rowsHolder_ = new QWidget;
    rows_ = new QVBoxLayout(rowsHolder_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    scroll->setWidget(rowsHolder_);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which turns the background filling of its widget on; without
    // it the rows would sit on an opaque block.
    rowsHolder_->setAutoFillBackground(false);
    inner->addWidget(scroll, 1);
    older_ = whiteLabel(QString(), 12, 138);
    older_->setObjectName(QStringLiteral("olderLine"));
    older_->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(older_);
    column->addWidget(content, 1);
    column->addSpacing(20);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    discardAll_ = new PaletteButton(QStringLiteral("Discard all"), PaletteButton::Style::text);
    discardAll_->setObjectName(QStringLiteral("discardAllButton"));
    connect(discardAll_, &QAbstractButton::clicked, this, [this] { startUnawaited(discardAll(), loggingErrorSink()); });
    close_ = new PaletteButton(QStringLiteral("Close"), PaletteButton::Style::filled);
    close_->setObjectName(QStringLiteral("closeButton"));
    connect(close_, &QAbstractButton::clicked, this, [this] { close(); });
    actions->addWidget(discardAll_);
    actions->addWidget(close_);
    column->addLayout(actions);
    rebuild();
}

// Coroutines still waiting hold the same flag and stop at their next check instead of using the
// destroyed dialog.
RecoveryModal::~RecoveryModal() { *alive_ = false; }

std::optional<QString> RecoveryModal::status(const QString& id) const {
    if (auto it = status_.find(id); it != status_.end()) return it->second;
    return std::nullopt;
}

// Asks isHidden() and not isVisible(), so the answer is also right before the dialog itself is on
// screen.
QString RecoveryModal::olderText() const { return older_->isHidden() ? QString() : older_->text(); }

QStringList RecoveryModal::rowTexts() const {
    QStringList texts;
    for (QWidget* row : rowWidgets_) texts << row->findChild<QLabel*>(QStringLiteral("rowText"))->text();
    return texts;
}

// Null when the id has no visible row, and also when its row shows a spinner or a result, since
// such a row has no buttons.
PaletteButton* RecoveryModal::recoverButton(const QString& id) const {
    for (QWidget* row : rowWidgets_) {
        if (row->property("candidateId").toString() == id) return row->findChild<PaletteButton*>(QStringLiteral("recoverButton"));
    }
    return nullptr;
}

PaletteButton* RecoveryModal::discardButton(const QString& id) const {
    for (QWidget* row : rowWidgets_) {
        if (row->property("candidateId").toString() == id) return row->findChild<PaletteButton*>(QStringLiteral("discardButton"));
    }
    return nullptr;
}

// Draws all rows anew instead of patching them, so any change of the state needs just this one
// call afterwards.
void RecoveryModal::rebuild() {
    // Old rows may hold the button being clicked: they go once the event is done.
    for (QWidget* row : rowWidgets_) {
        row->hide();
        row->deleteLater();
    }
    // Cleared at once, so lookups by id find only new rows while the old ones wait for deletion.
    // Deleting the layout items below frees the items and the stretch, not the row widgets.
    rowWidgets_.clear();
    while (QLayoutItem* item = rows_->takeAt(0)) delete item;
    const std::size_t shown = std::min(remaining_.size(), kVisibleRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const SessionMarker& marker = remaining_[i].marker;
        // A copy, because the click handlers keep the id while the candidate list may change under
        // them.
        const QString id = marker.id();
        auto* row = new QWidget(rowsHolder_);
        row->setProperty("candidateId", id);
        // As tall with a status as with its buttons, so the rows keep their places.
        row->setMinimumHeight(46);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(4);
        QLabel* text = themedLabel(recoveryRowText(marker), 13, QFont::Normal, false);
        text->setObjectName(QStringLiteral("rowText"));
        line->addWidget(text, 1);
        // Busy is tested before the result, so a row being worked on shows the spinner even if an
        // earlier attempt left a text.
        if (busy(id)) {
            auto* spinner = new RingSpinner(16, 2);
            spinner->setObjectName(QStringLiteral("rowSpinner"));
            line->addWidget(spinner, 0, Qt::AlignVCenter);
        } else if (const auto result = status(id)) {
            QLabel* label = whiteLabel(*result, 13, 179);
            label->setObjectName(QStringLiteral("rowStatus"));
            line->addWidget(label, 0, Qt::AlignVCenter);
        } else {
            auto* recoverButton = new PaletteButton(QStringLiteral("Recover"), PaletteButton::Style::text);
            recoverButton->setObjectName(QStringLiteral("recoverButton"));
            connect(recoverButton, &QAbstractButton::clicked, this,
                    [this, id] { startUnawaited(recover(id), loggingErrorSink()); });
            auto* discardButton = new PaletteButton(QStringLiteral("Discard"), PaletteButton::Style::text);
            discardButton->setObjectName(QStringLiteral("discardButton"));
            connect(discardButton, &QAbstractButton::clicked, this,
                    [this, id] { startUnawaited(discard(id), loggingErrorSink()); });
            line->addWidget(recoverButton);
            line->addWidget(discardButton);
        }
        rows_->addWidget(row);
        rowWidgets_.push_back(row);
    }
    rows_->addStretch(1);
    // Candidates past the limit are only counted: two more than kVisibleRows gives "+ 2 older".
    // They move up as rows above them are removed.
    const bool more = remaining_.size() > kVisibleRows;
    older_->setText(more ? QStringLiteral("+ %1 older").arg(remaining_.size() - kVisibleRows) : QString());
    older_->setVisible(more);
    discardAll_->setEnabled(!remaining_.empty());
}

void RecoveryModal::removeRemaining(const QString& id) {
    std::erase_if(remaining_, [&id](const RecoveryCandidate& c) { return c.marker.id() == id; });
}

void RecoveryModal::close() { popRouteOf(this); }

// Runs one recovery and shows its result in the row. An unknown id or one already busy is ignored,
// so a double click starts the work once. The id is taken by value because the coroutine needs it
// after the handler's own copy may be gone with its row.
QCoro::Task<void> RecoveryModal::recover(QString id) {
    auto it = std::find_if(remaining_.begin(), remaining_.end(),
                           [&id](const RecoveryCandidate& c) { return c.marker.id() == id; });
    if (it == remaining_.end() || busy(id)) co_return;
    // Copied because the list can change during the await, which would leave the iterator
    // dangling.
    const RecoveryCandidate candidate = *it;
    auto alive = alive_;
    // The local copy of the callback keeps its captures, such as the service and the history
    // store, alive until the await ends, even when the dialog is destroyed before.
    auto recoverCall = recover_;
    busy_.insert(id);
    rebuild();
    std::optional<QString> path;
    try {
        path = co_await recoverCall(candidate);
    } catch (const std::exception& e) {
        quorvane::AppLogger::recording().warning(QStringLiteral("Recovery failed"), QString::fromUtf8(e.what()));
        // An exception and an answer without a path end the same way: the row says it could not be
        // recovered.
        path.reset();
    }
    if (!*alive) co_return;
    busy_.erase(id);
    // The candidate stays in the list either way; its row now shows the text in place of the
    // buttons.
    status_[id] = path ? kRecovered : kNotRecovered;
    rebuild();
}

// Follows the same steps as recover(), but success removes the row, and an older candidate can
// take its place. After a failure the row stays with its result text.
QCoro::Task<void> RecoveryModal::discard(QString id) {
    auto it = std::find_if(remaining_.begin(), remaining_.end(),
                           [&id](const RecoveryCandidate& c) { return c.marker.id() == id; });
    if (it == remaining_.end() || busy(id)) co_return;
    const RecoveryCandidate candidate = *it;
    auto alive = alive_;
    auto discardCall = discard_;
    busy_.insert(id);
    rebuild();
    bool failed = false;
    try {
        co_await discardCall(candidate);
    } catch (const std::exception& e) {
        quorvane::AppLogger::recording().warning(QStringLiteral("Discarding an interrupted recording failed"),
                                                 QString::fromUtf8(e.what()));
        failed = true;
    }
    if (!*alive) co_return;
    busy_.erase(id);
    if (failed) {
        status_[id] = kNotDiscarded;
    } else {
        removeRemaining(id);
    }
    rebuild();
}

QCoro::Task<void> RecoveryModal::discardAll() {
    if (remaining_.empty()) co_return;
    // Loops over a copy, since discarding or recovering a single row can change the list between
    // awaits.
    const std::vector<RecoveryCandidate> all = remaining_;
    auto alive = alive_;
    auto discardCall = discard_;
    QPointer<RecoveryModal> self(this);
    discardAll_->setEnabled(false);
    std::vector<QString> failed;
    // One after the other, and a failure is noted without ending the loop, so the rest still get
    // their turn.
    for (const RecoveryCandidate& candidate : all) {
        try {
            co_await discardCall(candidate);
        } catch (const std::exception& e) {
            quorvane::AppLogger::recording().warning(QStringLiteral("Discarding an interrupted recording failed"),
                                                     QString::fromUtf8(e.what()));
            failed.push_back(candidate.marker.id());
        }
    }
    if (!*alive) co_return;
    // What could not be discarded stays listed, saying so, and the modal stays open.
    std::erase_if(remaining_, [&failed](const RecoveryCandidate& c) {
        return std::find(failed.begin(), failed.end(), c.marker.id()) == failed.end();
    });
    for (const QString& id : failed) status_[id] = kNotDiscarded;
    rebuild();
    // Comes last because closing takes the dialog off the navigator; no member is used after it.
    if (failed.empty()) close();
}

QCoro::Task<void> showRecoveryModal(QWidget* context, std::vector<RecoveryCandidate> candidates,
                                    RecoveryModal::Recover recover, RecoveryModal::Discard discard) {
    RootNavigator* navigator = navigatorOf(context);
    // Checked before the dialog is created, so nothing is allocated when there is nothing to show
    // or nowhere to show it.
    if (candidates.empty() || navigator == nullptr) co_return;
    auto* modal = new RecoveryModal(std::move(candidates), std::move(recover), std::move(discard));
    co_await navigator->push(
        Route::dialog(new DesktopDialogFrame(modal), QColor(0, 0, 0, 153), 528, 24, /*barrierDismissible=*/false));
}

QCoro::Task<void> showRecoveryModal(std::shared_ptr<RecoveryService> service, std::vector<RecoveryCandidate> candidates) {
    if (!service) co_return;
    // Held by a shared pointer in the callback, because recover() gets the store by reference and
    // needs it for as long as the recovery runs.
    auto history = std::make_shared<quorvane::RecordingHistoryStore>();
    // Named, not temporaries of the awaited expression: g++ 12 may destroy those twice.
    RecoveryModal::Recover recover = [service, history](RecoveryCandidate c) {
        return service->recover(std::move(c), *history);
    };
    RecoveryModal::Discard discard = [service](RecoveryCandidate c) { return service->discard(std::move(c)); };
    co_await showRecoveryModal(nullptr, std::move(candidates), std::move(recover), std::move(discard));
}

}  // namespace vantlo
