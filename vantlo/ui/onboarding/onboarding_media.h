#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/onboarding/clip_player.h"

namespace vantlo {

// One stop of the feature tour.
struct OnboardingFeature {
    QString tab, title, description, video, poster;
};
const std::array<OnboardingFeature, 5>& onboardingFeatures();

// A picture of the effect over a drawn screen, for when the poster asset is missing.
QImage drawFeaturePoster(int index, QSize size);
// The poster asset, else the drawn picture.
QImage featurePoster(int index, QSize size);
// The application icon: the asset, else a drawn camera tile.
QImage onboardingAppIcon(int size);

// A tour clip: the poster (with a spinner while the clip opens), then the playing clip.
class OnboardingVideo : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int feature READ feature)
    Q_PROPERTY(bool ready READ ready)
    Q_PROPERTY(bool failed READ failed)
public:
    OnboardingVideo(int feature, ClipPlayerFactory players, QWidget* parent = nullptr);
    ~OnboardingVideo() override;
    int feature() const { return feature_; }
    bool ready() const { return ready_; }
    bool failed() const { return failed_; }
    bool spinnerShown() const { return !ready_ && !failed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> start(QPointer<OnboardingVideo> self, std::shared_ptr<ClipPlayer> player);

    int feature_;
    std::shared_ptr<ClipPlayer> player_;
    QWidget* view_ = nullptr;
    bool ready_ = false;
    bool failed_ = false;
    QImage poster_;
};

}  // namespace vantlo
