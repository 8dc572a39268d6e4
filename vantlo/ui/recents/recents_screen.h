#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/recording_history_entry.h"
#include "vantlo/ui/recents/recording_thumbnail_service.h"

class QScrollArea;

namespace quorvane {
class RecordingHistoryStore;
}

namespace vantlo {

class SpringHoverButton;

// "Mar 5, 2025 · 2:07 PM", in local time.
QString formatCardDate(quorvane::Timestamp time);
// Whole minutes and two-digit seconds, never folded into hours: "1:15", "62:05".
QString formatCardDuration(Duration duration);

// One card's thumbnail request, shared by the cards built for it until the next refresh.
class ThumbnailRequest : public QObject {
    Q_OBJECT
public:
    enum class State { pending, failed, ready };
    State state() const { return state_; }
    const std::optional<RecordingThumbnail>& thumbnail() const { return thumbnail_; }
    void finish(std::optional<RecordingThumbnail> thumbnail);

signals:
    void finished();

private:
    State state_ = State::pending;
    std::optional<RecordingThumbnail> thumbnail_;
};

// One recording: its thumbnail, date and size (and duration once known); a click opens
// it, the hover's close button takes it off the history.
class RecordingCard : public QWidget {
    Q_OBJECT
public:
    RecordingCard(quorvane::RecordingHistoryEntry entry, bool exists, std::function<void()> onOpen,
                  std::function<void()> onRemove, QWidget* parent = nullptr);

    const quorvane::RecordingHistoryEntry& entry() const { return entry_; }
    bool exists() const { return exists_; }
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    // The request is asked for on the card's first paint, so off-screen cards cost nothing.
    void setRequestSource(std::function<std::shared_ptr<ThumbnailRequest>()> source) { source_ = std::move(source); }
    ThumbnailRequest* request() const { return request_.get(); }
    QString subtitle() const;
    QRectF thumbRect() const;
    SpringHoverButton* removeButton() const { return remove_; }
    void ensureRequest();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    quorvane::RecordingHistoryEntry entry_;
    bool exists_;
    bool hovered_ = false;
    std::function<void()> onOpen_;
    std::function<std::shared_ptr<ThumbnailRequest>()> source_;
    std::shared_ptr<ThumbnailRequest> request_;
    SpringHoverButton* remove_;
};

// The page of earlier recordings, newest first, opened from the gear menu.
class RecentsScreen : public QWidget {
    Q_OBJECT
public:
    explicit RecentsScreen(QWidget* parent = nullptr);
    RecentsScreen(std::shared_ptr<quorvane::RecordingHistoryStore> store,
                  std::shared_ptr<RecordingThumbnailService> thumbnails, QWidget* parent = nullptr);
    ~RecentsScreen() override;

    // Opens a recording; the default pushes the editor over this page.
    void setOpenHandler(std::function<void(QString)> open) { open_ = std::move(open); }

    QCoro::Task<void> refresh();
    QCoro::Task<void> remove(quorvane::RecordingHistoryEntry entry);
    bool loading() const { return loading_; }
    bool showsEmptyState() const;
    const std::optional<std::vector<quorvane::RecordingHistoryEntry>>& entries() const { return entries_; }
    std::vector<RecordingCard*> cards() const { return cards_; }
    RecordingThumbnailService& thumbnailService() const { return *thumbnails_; }
    // Every card's request, asked for now (tests and pictures); completes when all are done.
    QCoro::Task<void> settleThumbnails();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void layoutCards();
    std::shared_ptr<ThumbnailRequest> requestFor(const quorvane::RecordingHistoryEntry& entry);

    std::shared_ptr<quorvane::RecordingHistoryStore> store_;
    std::shared_ptr<RecordingThumbnailService> thumbnails_;
    std::optional<std::vector<quorvane::RecordingHistoryEntry>> entries_;
    std::map<QString, bool> presence_;
    std::map<QString, std::shared_ptr<ThumbnailRequest>> requests_;
    bool loading_ = true;
    std::function<void(QString)> open_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QWidget* titleBar_;
    QScrollArea* scroll_;
    QWidget* grid_;
    QWidget* empty_;
    QWidget* spinner_;
    std::vector<RecordingCard*> cards_;
};

}  // namespace vantlo
