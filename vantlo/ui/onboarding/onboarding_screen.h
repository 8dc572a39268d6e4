#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/startup_seams.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/ui/onboarding/onboarding_media.h"

class QLabel;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace vantlo {

class PermissionRowsView;
class WindowModeController;

// The tour's 5.4 s progress: it runs while the page is active, restarts on a new feature
// and on coming back, freezes when the page goes, and advances the feature when it ends.
class TourProgress {
public:
    static constexpr double durationMs = 5400;
    double value() const { return value_; }
    int selected() const { return selected_; }
    bool active() const { return active_; }
    void setActive(bool active);
    // Selecting the selected feature changes nothing.
    void select(int index);
    // Moves the time on; at the end the next feature is selected and its time starts.
    void advance(double ms);

private:
    double value_ = 0;
    int selected_ = 0;
    bool active_ = false;
};

// The chip row of the tour, with the progress fill painted behind the chips.
class FeatureTabs : public QWidget {
    Q_OBJECT
    // For the end-to-end test, which clicks the chips: their centres and the selected one.
    Q_PROPERTY(QVariantList chipCentres READ chipCentres)
    Q_PROPERTY(int selected READ selected)
public:
    explicit FeatureTabs(TourProgress& progress, QWidget* parent = nullptr);
    // The chips' rectangles, measured again whenever the width changes.
    const std::vector<QRectF>& chipRects() const { return chips_; }
    QSize sizeHint() const override;
    QVariantList chipCentres() const;
    int selected() const { return progress_.selected(); }

Q_SIGNALS:
    void chipClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void measure();
    TourProgress& progress_;
    std::vector<QRectF> chips_;
    int measuredWidth_ = -1;
};

// The first-run flow: Welcome, the feature tour, Permissions and Ready, in the panel.
class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<OnboardingStore> store;
        std::shared_ptr<seam::Permissions> permissions;
        std::shared_ptr<WindowModeController> modes;
        std::shared_ptr<seam::TelemetryService> analytics;
        std::function<void()> finished;  // replaces the screen by the bar
        ClipPlayerFactory players;       // none: the tour shows its posters
    };
    OnboardingScreen(Deps deps, OnboardingStep step, QWidget* parent = nullptr);
    ~OnboardingScreen() override;

    int page() const { return page_; }
    // The page position, fractional while a move runs.
    double position() const { return position_; }
    bool welcomeBackgroundDrawn() const { return position_ < 1.0; }
    QWidget* pageWidget(int index) const { return pages_[std::size_t(index)]; }
    QPushButton* primaryButton(int page) const;
    TourProgress& tour() { return tour_; }
    FeatureTabs* featureTabs() const { return tabs_; }
    OnboardingVideo* currentVideo() const { return video_; }
    PermissionRowsView* permissionRows() const { return rows_; }
    // 0..1 through the success check's animation.
    double successCheckProgress() const { return check_; }
    // Ends running animations at once (tests and pictures).
    void settle();
    // The tour's ticker: real time while shown; tests move it by hand.
    void tick(double ms);
    void setTickerRunning(bool running);

    QCoro::Task<void> next();
    QCoro::Task<void> finish();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildWelcome();
    QWidget* buildFeatures();
    QWidget* buildPermissions();
    QWidget* buildReady();
    void showFeature(int index, bool animate);
    void setPage(int page);
    void layoutPages();
    void placeFeatureBlock();
    void updateConfirm();
    void playSuccessCheck();

    Deps deps_;
    std::vector<QWidget*> pages_;
    int page_ = 0;
    double position_ = 0;
    QVariantAnimation* move_ = nullptr;
    QPixmap fromPicture_, toPicture_;
    int fromPage_ = 0;
    QImage wallpaper_;
    TourProgress tour_;
    FeatureTabs* tabs_ = nullptr;
    QWidget* featureBlock_ = nullptr;
    QWidget* featureHost_ = nullptr;
    OnboardingVideo* video_ = nullptr;
    QLabel* featureTitle_ = nullptr;
    QLabel* featureText_ = nullptr;
    QWidget* switchOverlay_ = nullptr;
    QVariantAnimation* switch_ = nullptr;
    PermissionRowsView* rows_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QWidget* checkWidget_ = nullptr;
    QVariantAnimation* checkAnimation_ = nullptr;
    double check_ = 0;
    QTimer* ticker_ = nullptr;
    bool busy_ = false;
    bool videoPlays_ = false;
};

}  // namespace vantlo
