#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/services/service_settings.h"
#include "vantlo/startup_seams.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSettings;

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class GlobalPreferencesController;
class ListRow;
class PaletteButton;
class RecordingSettingsController;
class SegmentedToggle;
class ToggleSwitch;

// The version and build number shown in About: "1.2.0" and "41" of "1.2.0+41"; "0.0.0"
// and "0" when the text has no such form.
std::pair<QString, QString> packageInfoOf(const QString& versionText);

// One settings section: title and subtitle beside its card when there is room (a column of
// 180 at the left), above it when the section is narrower than 740.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 740;

    SettingsSection(const QString& title, const QString& subtitle, QWidget* card, QWidget* parent = nullptr);
    void setWide(bool wide);
    bool wide() const { return wide_; }
    const QString& title() const { return title_; }
    QWidget* card() const { return card_; }

private:
    QString title_;
    QWidget* header_;
    QWidget* card_;
    QBoxLayout* row_;
    QBoxLayout* headerColumn_;
    bool wide_ = true;
};

// The page of application-wide choices: countdown, palette, permissions, save folder,
// sharing consents, feedback, shortcuts and About. Every value shown is watched from its
// controller, so a change made elsewhere shows at once.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::shared_ptr<toolkit::ProviderContainer> container;
        std::shared_ptr<seam::Permissions> permissions;
        // Website and support address; default: the program's settings.
        std::optional<ServiceSettings> services;
        // The folder picked, or none when cancelled; default: the desktop's folder chooser.
        std::function<QCoro::Task<std::optional<QString>>(QWidget* window)> chooseFolder;
        // Default: the desktop's URL opener.
        std::function<bool(const QUrl&)> openUrl;
        // Default: the feedback dialog over this page.
        std::function<void(QWidget* page)> openFeedback;
        // Default: the theme playground pushed over this page.
        std::function<void(QWidget* page)> openThemePlayground;
        // Version text as "1.2.0+41"; default: this build's.
        std::optional<QString> version;
        // Where the speech model address is kept; default: the program's settings file.
        std::shared_ptr<QSettings> settings;
    };

    explicit SettingsScreen(Deps deps, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // What the buttons do, awaitable by tests.
    QCoro::Task<void> chooseFolder();
    QCoro::Task<void> resetFolder();

    SegmentedToggle* countdownToggle() const { return countdown_; }
    QString saveFolderText() const;
    PaletteButton* chooseButton() const { return choose_; }
    PaletteButton* resetButton() const { return reset_; }
    ToggleSwitch* analyticsSwitch() const { return analytics_; }
    ToggleSwitch* diagnosticsSwitch() const { return diagnostics_; }
    ListRow* appearanceRow() const { return appearance_; }
    ListRow* feedbackRow() const { return feedback_; }
    ListRow* updatesRow() const { return updates_; }
    ListRow* websiteRow() const { return website_; }
    QString aboutText() const;
    const std::vector<SettingsSection*>& sections() const { return sections_; }
    SettingsSection* section(const QString& title) const;
    // The width of the keys column of the shortcut list.
    int shortcutKeyColumnWidth() const { return keyColumn_; }

    // The speech model address: empty means the program's own; anything else must be a web
    // address the download accepts (https; http only on this computer).
    QLineEdit* speechModelField() const { return speechModel_; }
    QLabel* speechModelProblemLabel() const { return speechModelProblem_; }
    // Keeps the field's address (an empty one goes back to the default): whether it was kept.
    bool applySpeechModelAddress();
    // Why an address cannot be used, or none when it can (empty included).
    static std::optional<QString> speechModelAddressProblem(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCountdownCard();
    QWidget* buildFolderCard();
    QWidget* buildPrivacyCard();
    QWidget* buildShortcutsCard();
    QWidget* buildCaptionsCard();
    QWidget* buildAboutCard();
    void addSection(QBoxLayout* column, const QString& title, const QString& subtitle, QWidget* card);
    void showPreferences();
    void showRecordingSettings();
    void relayoutSections();

    Deps deps_;
    std::shared_ptr<RecordingSettingsController> recording_;
    std::shared_ptr<GlobalPreferencesController> preferences_;
    std::uint64_t recordingListener_ = 0;
    std::uint64_t preferencesListener_ = 0;
    bool refreshedPermissions_ = false;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<SettingsSection*> sections_;
    SegmentedToggle* countdown_ = nullptr;
    QLabel* folder_ = nullptr;
    PaletteButton* choose_ = nullptr;
    PaletteButton* reset_ = nullptr;
    ToggleSwitch* analytics_ = nullptr;
    ToggleSwitch* diagnostics_ = nullptr;
    ListRow* appearance_ = nullptr;
    ListRow* feedback_ = nullptr;
    ListRow* updates_ = nullptr;
    ListRow* website_ = nullptr;
    QLabel* about_ = nullptr;
    QLineEdit* speechModel_ = nullptr;
    QLabel* speechModelProblem_ = nullptr;
    int keyColumn_ = 56;
};

}  // namespace vantlo
