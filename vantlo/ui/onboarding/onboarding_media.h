#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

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

// The player a tour clip plays in. initialise() fails when the clip cannot be opened.
class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    virtual QCoro::Task<void> initialise() = 0;
    virtual void setLooping(bool looping) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void play() = 0;
    // Releases the decoder; called once, also while initialise() still runs.
    virtual void dispose() = 0;
    // What shows the frames, scaled to cover its box; owned by the player until taken.
    virtual QWidget* takeView() = 0;
};
// Makes a player for a clip's asset path; none until the video player is wired in.
using ClipPlayerFactory = std::function<std::shared_ptr<ClipPlayer>(const QString& videoPath)>;

// A tour clip: the poster (with a spinner while the clip opens), then the playing clip.
class OnboardingVideo : public QWidget {
    Q_OBJECT
public:
    OnboardingVideo(int feature, ClipPlayerFactory players, QWidget* parent = nullptr);
    ~OnboardingVideo() override;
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
