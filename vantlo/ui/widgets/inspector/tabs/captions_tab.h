#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/captions/caption_generation_controller.h"
#include "quorvane_engine/models/caption_audio_source.h"
#include "quorvane_engine/models/caption_segment.h"
#include "quorvane_engine/models/caption_style.h"
#include "toolkit/provider_container.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class InspectorIconButton;
class InspectorSlider;
class InspectorToggle;
class PersistentCrumbStore;
class SpringHoverButton;
template <typename T>
class InspectorChipGroup;
class InspectorChip;

// The speech model a caption job would download now.
struct SpeechModelOffer {
    QString fileName;
    QString host;
    // Known for the default address; otherwise the server announces it when the download starts.
    std::optional<std::int64_t> bytes;
};

// The sentence that asks before the first download.
QString speechModelOfferText(const SpeechModelOffer& offer);

// What the captions tab reaches outside the project; tests replace them.
struct CaptionsTabServices {
    // The settings key that remembers the user agreed to download the speech model.
    static constexpr const char* kDownloadAllowedKey = "speech/downloadAllowed";

    // A new job controller over the project, owned by one shown tab.
    std::function<std::shared_ptr<quorvane::CaptionGenerationController>(
        std::shared_ptr<quorvane::EditorProjectController>)>
        makeController;
    // The caption sources the recording offers.
    std::function<QCoro::Task<std::vector<quorvane::CaptionAudioSource>>(QString videoPath)> audioSources;
    // The sources already known for the recording as it is now, without waiting; none (or no
    // function) when they must be asked for. A tab shown with known sources probes nothing;
    // otherwise it asks once it has been painted, so showing it never waits on a probe.
    std::function<std::optional<std::vector<quorvane::CaptionAudioSource>>(const QString& videoPath)> knownSources;
    // What a job would download before it can transcribe; none when the model is here (or
    // when there is no address to fetch it from: the job then says what to do).
    std::function<std::optional<SpeechModelOffer>()> modelOffer;
    // Whether the user has agreed to the download, and remembering that they have.
    std::function<bool()> downloadAllowed;
    std::function<void()> allowDownload;

    // The speech model of the settings, the caption audio extractor, whisper-cli and the
    // probe, with the answers remembered per version of the recording.
    static CaptionsTabServices standard();
};

inline const toolkit::Provider<CaptionsTabServices> captionsTabServicesProvider{
    .name = "captionsTabServicesProvider",
    .create = [](const toolkit::ProviderContainer&) {
        return std::make_shared<CaptionsTabServices>(CaptionsTabServices::standard());
    },
};

// The recording's caption sources as chips that wrap onto a second line when the tab is too
// narrow for all of them.
class CaptionSourceChips : public QWidget {
    Q_OBJECT
public:
    CaptionSourceChips(std::vector<quorvane::CaptionAudioSource> sources,
                       std::optional<quorvane::CaptionAudioSource> selected,
                       std::function<void(quorvane::CaptionAudioSource)> onSelected, QWidget* parent = nullptr);

    static QString label(quorvane::CaptionAudioSource source);

    void setSelected(std::optional<quorvane::CaptionAudioSource> selected);
    int chipCount() const { return int(chips_.size()); }
    InspectorChip* chipAt(int index) const { return chips_.at(std::size_t(index)); }
    // The index of the selected chip, or -1.
    int selectedIndex() const;

private:
    std::vector<quorvane::CaptionAudioSource> sources_;
    std::vector<InspectorChip*> chips_;
};

// A plain-text field that grows with its text instead of scrolling.
class CaptionTextField : public QTextEdit {
    Q_OBJECT
public:
    explicit CaptionTextField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// The style of burnt-in captions: shown or not, top or bottom, size, background, colour.
class CaptionStyleControls : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t kSwatches[5] = {0xFFFFFFFF, 0xFFFFEB3B, 0xFF000000, 0xFF4FC3F7, 0xFF81C784};

    CaptionStyleControls(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);

    void refresh();
    InspectorToggle* showToggle() const { return show_; }
    InspectorChipGroup<quorvane::CaptionPosition>* positionChips() const { return position_; }
    InspectorSlider* fontSlider() const { return font_; }
    InspectorChipGroup<quorvane::CaptionBackground>* backgroundChips() const { return background_; }
    SpringHoverButton* swatch(int i) const { return swatches_.at(std::size_t(i)); }
    // The index of the ringed swatch, or -1.
    int selectedSwatch() const { return selectedSwatch_; }

private:
    void set(const quorvane::CaptionStyle::Changes& changes);

    std::shared_ptr<quorvane::EditorProjectController> controller_;
    InspectorToggle* show_;
    InspectorChipGroup<quorvane::CaptionPosition>* position_;
    InspectorSlider* font_;
    InspectorChipGroup<quorvane::CaptionBackground>* background_;
    std::vector<SpringHoverButton*> swatches_;
    int selectedSwatch_ = -1;
};

// One caption: its times, split / merge / delete, and its text.
class CaptionSegmentRow : public QWidget {
    Q_OBJECT
public:
    CaptionSegmentRow(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);

    void set(int index, const quorvane::CaptionSegment& segment, bool isLast);
    int index() const { return index_; }
    const std::string& segmentId() const { return id_; }
    QLabel* timeLabel() const { return time_; }
    InspectorIconButton* splitButton() const { return split_; }
    InspectorIconButton* mergeButton() const { return merge_; }
    InspectorIconButton* deleteButton() const { return delete_; }
    CaptionTextField* field() const { return field_; }

private:
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    int index_ = 0;
    std::string id_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    bool settingText_ = false;
    QLabel* time_;
    InspectorIconButton* split_;
    InspectorIconButton* merge_;
    InspectorIconButton* delete_;
    CaptionTextField* field_;
};

// The project's captions, one row per segment, rows kept by segment id.
class CaptionSegmentList : public QWidget {
    Q_OBJECT
public:
    CaptionSegmentList(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);

    void refresh();
    int rowCount() const { return int(order_.size()); }
    CaptionSegmentRow* row(int i) const { return order_.at(std::size_t(i)); }

private:
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    QVBoxLayout* column_;
    std::map<std::string, CaptionSegmentRow*> rows_;
    std::vector<CaptionSegmentRow*> order_;
};

// The captions tab: starts and cancels a transcription of the recording, shows its progress,
// and once the project has captions their style and the editable list of segments. Its job
// controller lives exactly as long as the tab: leaving the tab cancels a running job.
class CaptionsTab : public QWidget {
    Q_OBJECT
public:
    explicit CaptionsTab(const InspectorPageContext& context, QWidget* parent = nullptr);
    ~CaptionsTab() override;

    // minutes:seconds.tenths within the hour ("02:05.4").
    static QString formatTime(std::int64_t micros);
    // The line under the button; empty for idle.
    static QString statusText(const quorvane::CaptionGenerationStatus& status);

    // The source the button would transcribe now, none before the source list is known or
    // when it is empty.
    std::optional<quorvane::CaptionAudioSource> effectiveSource() const;
    bool sourcesKnown() const { return sources_.has_value(); }
    // Presses the button as the user would.
    void pressButton();

    quorvane::CaptionGenerationController* jobController() const { return job_.get(); }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* spinner() const { return spinner_; }
    QLabel* failedLabel() const { return failed_; }
    QWidget* placeholder() const { return placeholder_; }
    CaptionSourceChips* sourceChips() const { return chips_; }
    SpringHoverButton* button() const { return button_; }
    QString buttonText() const;
    QLabel* statusLine() const { return status_; }
    // The question asked before the first download of the speech model, and its answers.
    QWidget* consentCard() const { return consent_; }
    QLabel* consentText() const { return consentText_; }
    void acceptDownload();
    void declineDownload();
    // "Not now" holds for the rest of the program's run, in every editor.
    static bool downloadDeclinedThisSession();
    static void setDownloadDeclinedThisSession(bool declined);
    static QString declinedReminderText();
    // Shown while the model downloads; its value is the progress in thousandths.
    QWidget* progressBar() const { return progress_; }
    // Offered under a failure that trying again may mend.
    SpringHoverButton* retryButton() const { return retry_; }
    QWidget* captionsSection() const { return captionsSection_; }
    CaptionStyleControls* styleControls() const { return style_; }
    CaptionSegmentList* segmentList() const { return list_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void refresh();
    void refreshGenerate();
    void setSources(std::optional<std::vector<quorvane::CaptionAudioSource>> sources, bool failed);
    void onStatus();
    void clearActivity();
    QCoro::Task<void> loadSources(QString path);
    void startJob();

    std::shared_ptr<quorvane::EditorProjectController> controller_;
    std::shared_ptr<quorvane::CaptionGenerationController> job_;
    std::shared_ptr<PersistentCrumbStore> crumbStore_;
    std::uint64_t jobListener_ = 0;
    QString recordingPath_;
    CaptionsTabServices services_;
    std::optional<std::vector<quorvane::CaptionAudioSource>> sources_;
    bool sourcesFailed_ = false;
    bool sourcesAsked_ = false;
    std::optional<quorvane::CaptionAudioSource> source_;
    bool hadCaptions_ = false;
    bool markedActivity_ = false;

    QScrollArea* scroll_ = nullptr;
    QWidget* spinner_ = nullptr;
    QLabel* failed_ = nullptr;
    QWidget* generate_ = nullptr;
    QVBoxLayout* generateColumn_ = nullptr;
    QWidget* placeholder_ = nullptr;
    CaptionSourceChips* chips_ = nullptr;
    SpringHoverButton* button_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* consent_ = nullptr;
    // The press after "Not now" showed the reminder: the next press asks again.
    bool reminded_ = false;
    QLabel* consentText_ = nullptr;
    QWidget* progress_ = nullptr;
    SpringHoverButton* retry_ = nullptr;
    QWidget* captionsSection_ = nullptr;
    CaptionStyleControls* style_ = nullptr;
    CaptionSegmentList* list_ = nullptr;
};

}  // namespace vantlo
