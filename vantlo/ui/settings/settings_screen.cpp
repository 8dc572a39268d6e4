/*
 * Builds the settings page as a scrolling column of titled cards and keeps their widgets in step
 * with the shared recording and preference controllers. The constructor first fills in missing
 * dependencies, then looks up the controllers, builds the cards, and last attaches listeners and
 * shows the current state once, since the show methods write into widgets the builders create. A
 * click on a setting asks a controller for a change in an unawaited coroutine, and the listener
 * copies the resulting state back into the widgets. The speech model address takes another path:
 * it is checked here and written straight to QSettings. A watcher on the scroll viewport switches
 * the sections between a side-by-side and a stacked layout.
 */
#include "vantlo/ui/settings/settings_screen.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include "quorvane_engine/captions/model_download.h"
#include "quorvane_engine/captions/whisper_model_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/notifications/notification_controller.h"
#include "vantlo/ui/notifications/notification_views.h"
#include "vantlo/startup.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/feedback/feedback_dialog.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/permissions/permission_guidance.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_controls.h"
#include "vantlo/ui/theme_playground/theme_playground_screen.h"
#include "vantlo/update/updater_service.h"

namespace vantlo {

namespace {

constexpr int kMaxContentWidth = 940;
constexpr int kSideInset = 28;
// Seconds by segment index: the order must match the labels in buildCountdownCard, and the loop in
// showRecordingSettings relies on there being three entries.
constexpr int kCountdownValues[] = {0, 3, 5};

// Turns a missing container or a failed read into a null pointer, so callers test the result
// instead of catching. An exception not derived from std::exception still passes through.
template <typename T>
std::shared_ptr<T> readOrNull(const toolkit::ProviderContainer* container, const toolkit::Provider<T>& provider) {
    if (container == nullptr) return nullptr;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return nullptr;  // not injected in this run: the section stays inert
    }
}

// The row is made without a parent and gets one when the caller adds it to a card's layout. The
// label has the stretch, so it takes the spare width and pushes the trailing widget to the right
// edge.
QWidget* labelledRow(QLabel* label, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    label->setWordWrap(false);
    layout->addWidget(label, 1);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

QWidget* switchRow(const QString& title, const QString& subtitle, ToggleSwitch* toggle) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(themedLabel(title, 14, QFont::Medium, false));
    texts->addWidget(themedLabel(subtitle, 12, QFont::Normal, true));
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    // The title is a separate label, so the switch needs the text as its own name for screen
    // readers.
    toggle->setAccessibleName(title);
    return row;
}

// Calls back whenever the watched widget changes size.
class ResizeWatcher : public QObject {
public:
    // The watched widget is the parent, so the watcher is deleted along with it and needs no owner
    // elsewhere. The callback must stay callable for that long.
    ResizeWatcher(QWidget* watched, std::function<void()> onResize) : QObject(watched), onResize_(std::move(onResize)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) onResize_();
        // The event is observed, not consumed: returning true would keep the resize from the
        // widget itself.
        return false;
    }

private:
    std::function<void()> onResize_;
};

}  // namespace

// Splits "version+build" text. "1.4.2+57" gives 1.4.2 and 57, while "1.4.2" (one part), "1.4.2+"
// (empty build) and "1+2+3" (three parts) all fall back to 0.0.0 and 0, so the caller gets two
// non-empty strings in every case.
std::pair<QString, QString> packageInfoOf(const QString& versionText) {
    const QStringList parts = versionText.split(QLatin1Char('+'));
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty()) {
        return {QStringLiteral("0.0.0"), QStringLiteral("0")};
    }
    return {parts[0], parts[1]};
}

// --- SettingsSection ---

SettingsSection::SettingsSection(const QString& title, const QString& subtitle, QWidget* card, QWidget* parent)
    : QWidget(parent), title_(title), card_(card) {
    setObjectName(QStringLiteral("settingsSection"));
    setAccessibleName(title);
    header_ = new QWidget(this);
    headerColumn_ = new QVBoxLayout(header_);
    headerColumn_->setSpacing(6);
    headerColumn_->addWidget(themedLabel(title, 16, QFont::DemiBold, false));
    QLabel* sub = themedLabel(subtitle, 12, QFont::Normal, true);
    headerColumn_->addWidget(sub);
    // Takes up the spare height below the two labels, so they stay at the top when the card beside
    // them is taller.
    headerColumn_->addStretch(1);
    row_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addWidget(header_, 0);
    // The card has the stretch and the header has none: side by side, the card gets the width the
    // header leaves over.
    row_->addWidget(card_, 1);
    // setWide returns early when the value is unchanged. Starting from false makes the next call
    // apply the wide margins, spacing and header width for the first time.
    wide_ = false;
    setWide(true);
}

// Called on viewport resizes, so an unchanged mode returns before touching the layout. Each branch
// must set all the values the other one sets, or remains of the previous mode would stay behind.
void SettingsSection::setWide(bool wide) {
    if (wide_ == wide) return;
    wide_ = wide;
    if (wide) {
        row_->setDirection(QBoxLayout::LeftToRight);
        row_->setSpacing(32);
        headerColumn_->setContentsMargins(0, 16, 0, 0);
        header_->setFixedWidth(180);
    } else {
        row_->setDirection(QBoxLayout::TopToBottom);
        row_->setSpacing(12);
        headerColumn_->setContentsMargins(0, 0, 0, 0);
        // setFixedWidth(180) sets both the minimum and the maximum, so both are lifted here. With
        // one left in place the header could not follow the width of the stacked column.
        header_->setMinimumWidth(0);
        header_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// --- SettingsScreen ---

SettingsScreen::SettingsScreen(Deps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("settingsPage"));
    // Has to come before the default for openFeedback, which reads the support address out of
    // these services.
    if (!deps_.services) deps_.services = ServiceSettings::fromSettings();
    if (!deps_.permissions) deps_.permissions = std::make_shared<seam::InertPermissions>();
    if (!deps_.chooseFolder) {
        // The folder dialog runs its own event loop, so this coroutine finishes once the dialog
        // has closed. A cancelled dialog returns an empty string, which becomes nullopt so that
        // callers can tell it from a chosen folder.
        deps_.chooseFolder = [](QWidget* window) -> QCoro::Task<std::optional<QString>> {
            const QString dir = QFileDialog::getExistingDirectory(window, QStringLiteral("Choose a folder for recordings"));
            co_return dir.isEmpty() ? std::nullopt : std::optional<QString>(dir);
        };
    }
    // Keeps the bool result, which the website row uses to log a failed open.
    if (!deps_.openUrl) deps_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!deps_.settings) deps_.settings = std::make_shared<QSettings>();
    if (!deps_.openFeedback) {
        // Captures the container and the address by value, so the handler does not depend on the
        // page's own members; the page arrives as an argument.
        deps_.openFeedback = [container = deps_.container, email = deps_.services->supportEmail](QWidget* page) {
            startUnawaited(FeedbackDialog::show(page, container, email), loggingErrorSink());
        };
    }
    if (!deps_.openThemePlayground) {
        deps_.openThemePlayground = [container = deps_.container](QWidget* page) {
            // Looked up at the click, not when the page is built. Without a palette controller or
            // a navigator the row does nothing.
            auto palette = readOrNull(container.get(), appPaletteControllerProvider);
            RootNavigator* navigator = navigatorOf(page);
            if (!palette || navigator == nullptr) return;
            // The navigator and controller are passed as parameters rather than captured: the
            // coroutine frame copies parameters, while the captures of this temporary lambda would
            // be gone after the first suspension. The copied shared pointer also holds the
            // controller until the pushed route ends.
            startUnawaited([](RootNavigator* nav, std::shared_ptr<AppPaletteController> controller) -> QCoro::Task<void> {
                co_await nav->push(Route::page(new ThemePlaygroundScreen(controller)));
            }(navigator, palette), loggingErrorSink());
        };
    }
    // Either pointer may be null from here on, so the handlers and show methods test it before
    // use.
    recording_ = readOrNull(deps_.container.get(), recordingSettingsControllerProvider);
    preferences_ = readOrNull(deps_.container.get(), globalPreferencesControllerProvider);
    if (deps_.container) {
        captureAnalytics(*deps_.container, QStringLiteral("screen_viewed"), {{"screen", "settings"}});
    }

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new PageTitleBar(QStringLiteral("Settings"), this, this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the canvas follow the viewport's width. With the horizontal bar switched off below,
    // content wider than the viewport could not be reached by a scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleQuietScrollBar(scroll_);
    auto* canvas = new QWidget;
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(kSideInset, 32, kSideInset, 32);
    centring->setSpacing(0);
    auto* column = new QWidget;
    column->setMaximumWidth(kMaxContentWidth);
    content_ = column;
    // The column has the only stretch factor, so it grows up to its maximum first and the two
    // spacers then share the rest. A 1200 pixel viewport leaves 1144 inside the side insets: the
    // column takes 940 and 102 remain on either side.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    scroll_->setWidget(canvas);
    // These calls let the background filled in paintEvent show through. The one for the canvas
    // must follow setWidget, because QScrollArea turns autoFillBackground on for the widget it is
    // given.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    canvas->setAutoFillBackground(false);
    page->addWidget(scroll_, 1);
    // The viewport owns the watcher. Resizes that arrive before the sections exist are harmless,
    // as relayoutSections then loops over an empty list.
    new ResizeWatcher(scroll_->viewport(), [this] { relayoutSections(); });

    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    QLabel* heading = themedLabel(QStringLiteral("Your studio, your way."), 30, QFont::Bold, false);
    QFont headingFont = heading->font();
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    heading->setFont(headingFont);
    sections->addWidget(heading);
    sections->addSpacing(32);

    auto notifications = readOrNull(deps_.container.get(), notificationControllerProvider);
    // The section is left out altogether when there is no notification controller, and
    // section("Notifications") then returns null.
    if (notifications) {
        auto* card = new CardPanel(false);
        card->column()->addWidget(new NotificationSettings(notifications));
        addSection(sections, QStringLiteral("Notifications"), QStringLiteral("Messages, on your terms."), card);
    }
    addSection(sections, QStringLiteral("Recording"), QStringLiteral("A little time to get ready."), buildCountdownCard());

    auto* appearanceCard = new CardPanel(true);
    appearance_ = new ListRow(PageIcon::palette, QStringLiteral("Appearance & theme"),
                              QStringLiteral("Choose the look of your workspace"), PageIcon::chevron);
    appearance_->setObjectName(QStringLiteral("appearanceRow"));
    connect(appearance_, &QAbstractButton::clicked, this, [this] { deps_.openThemePlayground(this); });
    appearanceCard->column()->addWidget(appearance_);
    addSection(sections, QStringLiteral("Appearance"), QStringLiteral("Make yourself at home."), appearanceCard);

    auto* permissionsCard = new CardPanel(false);
    // The rows share this permissions object with showEvent, which refreshes it after the page
    // appears.
    permissionsCard->column()->addWidget(new PermissionRowsView(deps_.permissions));
    addSection(sections, QStringLiteral("Permissions"), QStringLiteral("You choose what Quorvane can capture."),
               permissionsCard);
    addSection(sections, QStringLiteral("Default save location"), QStringLiteral("Keep your work where it belongs."),
               buildFolderCard());
    addSection(sections, QStringLiteral("Privacy"), QStringLiteral("Control what you share with us."),
               buildPrivacyCard());
    addSection(sections, QStringLiteral("Captions"), QStringLiteral("Where the speech model comes from."),
               buildCaptionsCard());
    addSection(sections, QStringLiteral("Keyboard shortcuts"), QStringLiteral("Stay in the flow."),
               buildShortcutsCard());
    addSection(sections, QStringLiteral("About"), QStringLiteral("Made for your next great video."), buildAboutCard());
    sections->addStretch(1);

    // Attached after all the cards are built, since the callbacks write to their widgets. The
    // returned handles are kept for the destructor.
    if (recording_) {
        recordingListener_ = recording_->addListener([this](const auto&) { showRecordingSettings(); });
    }
    if (preferences_) {
        preferencesListener_ = preferences_->addListener([this](const auto&) { showPreferences(); });
    }
    // Fills the widgets for the first time without waiting for a change. This is needed without
    // controllers too: both methods then put the widgets into their inert state.
    showRecordingSettings();
    showPreferences();
}

// The controllers are shared and can outlive the page, while the listeners capture this page.
// Removing them here prevents a later change from calling into a destroyed object. The null checks
// mirror those made when the listeners were added.
SettingsScreen::~SettingsScreen() {
    if (recording_) recording_->removeListener(recordingListener_);
    if (preferences_) preferences_->removeListener(preferencesListener_);
}

// The column's layout gives the section its parent; sections_ keeps a plain pointer for lookups
// and relayouts. The sections therefore have to stay in place as long as the page uses that list.
void SettingsScreen::addSection(QBoxLayout* column, const QString& title, const QString& subtitle, QWidget* card) {
    auto* section = new SettingsSection(title, subtitle, card);
    column->addWidget(section);
    column->addSpacing(28);
    sections_.push_back(section);
}

// Compares the exact, case-sensitive title given to addSection and returns the first match, or
// null when no section has it.
SettingsSection* SettingsScreen::section(const QString& title) const {
    for (SettingsSection* s : sections_) {
        if (s->title() == title) return s;
    }
    return nullptr;
}

QWidget* SettingsScreen::buildCountdownCard() {
    auto* card = new CardPanel(false);
    std::vector<QString> labels{QStringLiteral(" Off "), QStringLiteral(" 3 s "), QStringLiteral(" 5 s ")};
    countdown_ = new SegmentedToggle(std::move(labels), [this](int index) {
        // The index picks the seconds by position: pressing the second segment asks for
        // kCountdownValues[1], which is 3. Without a controller the press changes no setting.
        if (recording_) startUnawaited(recording_->setCountdownSeconds(kCountdownValues[index]), loggingErrorSink());
    });
    countdown_->setObjectName(QStringLiteral("countdownToggle"));
    card->column()->addWidget(
        labelledRow(themedLabel(QStringLiteral("Countdown before recording"), 14, QFont::Medium, false), countdown_));
    return card;
}

QWidget* SettingsScreen::buildFolderCard() {
    auto* card = new CardPanel(false);
    // Created empty; showPreferences supplies the text and its colour, and also decides whether
    // the reset button is visible.
    folder_ = themedLabel(QString(), 14, QFont::Medium, false);
    folder_->setObjectName(QStringLiteral("saveFolderText"));
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->column()->addWidget(folder_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    choose_ = new PaletteButton(QStringLiteral("Choose…"), PaletteButton::Style::tonal);
    choose_->setObjectName(QStringLiteral("chooseFolderButton"));
    connect(choose_, &QAbstractButton::clicked, this, [this] { startUnawaited(chooseFolder(), loggingErrorSink()); });
    reset_ = new PaletteButton(QStringLiteral("Reset"), PaletteButton::Style::text);
    reset_->setObjectName(QStringLiteral("resetFolderButton"));
    connect(reset_, &QAbstractButton::clicked, this, [this] { startUnawaited(resetFolder(), loggingErrorSink()); });
    buttons->addWidget(choose_);
    buttons->addWidget(reset_);
    buttons->addStretch(1);
    card->column()->addLayout(buttons);
    return card;
}

QWidget* SettingsScreen::buildPrivacyCard() {
    auto* card = new CardPanel(true);
    analytics_ = new ToggleSwitch;
    analytics_->setObjectName(QStringLiteral("shareAnalyticsSwitch"));
    card->column()->addWidget(switchRow(
        QStringLiteral("Share usage data"),
        QStringLiteral("Helps us see which features get used. Never includes recordings, file names, or screen contents."),
        analytics_));
    diagnostics_ = new ToggleSwitch;
    diagnostics_->setObjectName(QStringLiteral("shareDiagnosticsSwitch"));
    card->column()->addWidget(switchRow(
        QStringLiteral("Send crash & error reports"),
        QStringLiteral("Sends technical reports when something breaks. File paths are stripped; recordings are never "
                       "included."),
        diagnostics_));
    // The switch shows the controller's value: the click only asks for the change.
    connect(analytics_, &QAbstractButton::clicked, this, [this](bool on) {
        // A checkable button has already flipped when clicked arrives, so this puts the old value
        // back. If the change fails or there is no controller, the switch keeps showing the value
        // it had. Otherwise showPreferences moves it when the controller reports the new state.
        analytics_->setChecked(!on);
        if (preferences_) startUnawaited(preferences_->setShareAnalytics(on), loggingErrorSink());
    });
    connect(diagnostics_, &QAbstractButton::clicked, this, [this](bool on) {
        diagnostics_->setChecked(!on);
        if (preferences_) startUnawaited(preferences_->setShareDiagnostics(on), loggingErrorSink());
    });
    feedback_ = new ListRow(PageIcon::feedback, QStringLiteral("Send feedback"),
                            QStringLiteral("Share an idea or report a problem"), PageIcon::chevron);
    feedback_->setObjectName(QStringLiteral("feedbackRow"));
    connect(feedback_, &QAbstractButton::clicked, this, [this] { deps_.openFeedback(this); });
    card->column()->addWidget(feedback_);
    return card;
}

namespace {

// A one-line field on a filled, rounded ground in the palette's colours.
class AddressField : public QWidget {
public:
    explicit AddressField(QLineEdit* editor, QWidget* parent = nullptr) : QWidget(parent), editor_(editor) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        // Adding the editor to the layout makes this field its parent, so the two are deleted
        // together.
        row->addWidget(editor);
        editor->setFrame(false);
        editor->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        // A style sheet fixes the palette it is polished with: set again on every paint.
        const QString sheet = QStringLiteral("background: transparent; border: none; color: %1; "
                                             "selection-background-color: %2;")
                                  .arg(qcolor(pal.textPrimary()).name(QColor::HexRgb),
                                       qcolor(pal.accent()).name(QColor::HexRgb));
        // Setting a style sheet restyles the editor and asks for another paint. The comparison
        // ends that cycle: the sheet is applied once per colour change instead of on every paint.
        if (editor_->styleSheet() != sheet) editor_->setStyleSheet(sheet);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(qcolor(editor_->hasFocus() ? pal.accent() : pal.dividerStrong()), 1));
        p.setBrush(qcolor(pal.surfaceLow()));
        // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
        // widget; on whole coordinates antialiasing would smear it over two pixel rows.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QLineEdit* editor_;
};

}  // namespace

// Returns nullopt for an acceptable address and otherwise the message to display. Text of spaces
// alone trims to empty and counts as acceptable, because empty selects the standard model. Strict
// parsing makes a malformed address an invalid URL instead of letting QUrl repair it.
std::optional<QString> SettingsScreen::speechModelAddressProblem(const QString& text) {
    const QString address = text.trimmed();
    if (address.isEmpty() || quorvane::isAllowedModelUrl(QUrl(address, QUrl::StrictMode))) return std::nullopt;
    return QStringLiteral("Enter a web address starting with https:// (http:// only for this computer), or leave it "
                          "empty for the standard model.");
}

// Checks first and stores second: on a problem it shows the message and returns false, leaving
// both the stored value and the typed text as they were, so the user can correct it.
bool SettingsScreen::applySpeechModelAddress() {
    const QString address = speechModel_->text().trimmed();
    const std::optional<QString> problem = speechModelAddressProblem(address);
    speechModelProblem_->setText(problem.value_or(QString()));
    speechModelProblem_->setVisible(problem.has_value());
    if (problem) return false;
    const QLatin1String key(quorvane::SpeechModelSettings::kUrlKey);
    // A key with an empty value would mean "no download": empty goes back to the default.
    if (address.isEmpty() || address == QLatin1String(quorvane::SpeechModelSettings::kDefaultUrl)) {
        deps_.settings->remove(key);
        // setText emits neither textEdited nor editingFinished, so tidying the field here does not
        // start another round of checking.
        speechModel_->setText(QString());
    } else {
        deps_.settings->setValue(key, address);
        speechModel_->setText(address);
    }
    // Writes the change to permanent storage now instead of leaving it to QSettings' own later
    // write.
    deps_.settings->sync();
    return true;
}

QWidget* SettingsScreen::buildCaptionsCard() {
    auto* card = new CardPanel(false);
    card->column()->setSpacing(8);
    card->column()->addWidget(themedLabel(QStringLiteral("Speech model address"), 14, QFont::Medium, false));
    card->column()->addWidget(themedLabel(
        QStringLiteral("Captions are made on this computer with a speech model Quorvane downloads once. Leave this "
                       "empty for the standard model, or give the address of a copy you trust."),
        12, QFont::Normal, true));
    speechModel_ = new QLineEdit;
    speechModel_->setObjectName(QStringLiteral("speechModelUrlField"));
    speechModel_->setAccessibleName(QStringLiteral("Speech model address"));
    speechModel_->setPlaceholderText(QLatin1String(quorvane::SpeechModelSettings::kDefaultUrl));
    speechModel_->setClearButtonEnabled(true);
    {
        QFont f = speechModel_->font();
        f.setPixelSize(13);
        speechModel_->setFont(f);
    }
    // What is stored, unless it is the default; a key stored empty (no download) shows empty.
    const QString stored =
        deps_.settings->value(QLatin1String(quorvane::SpeechModelSettings::kUrlKey)).toString().trimmed();
    // The default address is shown as an empty field with the address as placeholder, which
    // matches how applySpeechModelAddress stores it. Another stored value is shown as it is,
    // without a check until editing finishes.
    speechModel_->setText(stored == QLatin1String(quorvane::SpeechModelSettings::kDefaultUrl) ? QString() : stored);
    card->column()->addWidget(new AddressField(speechModel_));
    speechModelProblem_ = themedLabel(QString(), 12, QFont::Normal, false);
    speechModelProblem_->setObjectName(QStringLiteral("speechModelUrlProblem"));
    speechModelProblem_->hide();
    card->column()->addWidget(speechModelProblem_);
    // Fires on Return or when the field loses focus, so half-typed addresses are neither judged
    // nor stored.
    connect(speechModel_, &QLineEdit::editingFinished, this, [this] { applySpeechModelAddress(); });
    // A problem shown goes as soon as the address is mended.
    connect(speechModel_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (speechModelProblem_->isVisible() && !speechModelAddressProblem(text)) speechModelProblem_->hide();
    });
    return card;
}

// The card just displays the combinations: nothing here binds them, so a changed shortcut has to
// be changed in this table as well.
QWidget* SettingsScreen::buildShortcutsCard() {
    auto* card = new CardPanel(false);
    card->column()->setSpacing(10);
    QFont keys = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keys.setPixelSize(13);
    const std::pair<QString, QString> rows[] = {
        {shortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1)), QStringLiteral("Start recording")},
        {shortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2)), QStringLiteral("Stop recording")},
        {shortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)), QStringLiteral("Pause / Resume")},
    };
    int widest = 0;
    for (const auto& row : rows) widest = std::max(widest, QFontMetrics(keys).horizontalAdvance(row.first));
    // One width for all rows lines the descriptions up. A widest combination of 100 pixels gives a
    // column of 116, and one of 30 gives the minimum of 56.
    keyColumn_ = std::max(56, widest + 16);
    for (const auto& [combo, meaning] : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        QLabel* key = themedLabel(combo, 13, QFont::Normal, false);
        key->setObjectName(QStringLiteral("shortcutKeys"));
        // Replaces the font set by themedLabel. It must be the font measured above, or the fixed
        // column width could cut off the text.
        key->setFont(keys);
        key->setWordWrap(false);
        key->setFixedWidth(keyColumn_);
        line->addWidget(key);
        line->addWidget(themedLabel(meaning, 13, QFont::Normal, true), 1);
        card->column()->addLayout(line);
    }
    // Wayland lets no program take keys from the others: only the desktop can bind them for us.
    const QString session = qEnvironmentVariable("QUORVANE_SESSION", qEnvironmentVariable("XDG_SESSION_TYPE"));
    if (session.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0) {
        QLabel* note = themedLabel(QStringLiteral("Outside Quorvane they work only where this desktop offers global shortcuts."),
                                   12, QFont::Normal, true);
        note->setObjectName(QStringLiteral("shortcutsScopeNote"));
        card->column()->addWidget(note);
    }
    return card;
}

QWidget* SettingsScreen::buildAboutCard() {
    auto* card = new CardPanel(false);
    card->column()->setSpacing(4);
    // A version passed in the dependencies wins over the application's own. With "1.4.2+57" the
    // line reads "Quorvane · v1.4.2 (57)".
    const auto [version, build] = packageInfoOf(deps_.version.value_or(applicationVersion()));
    about_ = themedLabel(QStringLiteral("Quorvane · v%1 (%2)").arg(version, build), 14, QFont::Medium, false);
    about_->setObjectName(QStringLiteral("aboutLine"));
    card->column()->addWidget(about_);
    card->column()->addSpacing(8);
    updates_ = new ListRow(PageIcon::update, QStringLiteral("Check for updates"), QString(), PageIcon::chevron);
    updates_->setObjectName(QStringLiteral("checkForUpdatesRow"));
    // Captures the container rather than an updater, so the service is looked up at each click and
    // a run without one leaves the row without effect.
    connect(updates_, &QAbstractButton::clicked, this, [container = deps_.container] {
        auto updater = readOrNull(container.get(), updaterServiceProvider);
        if (!updater) return;
        // Passing the service as a parameter stores a shared pointer in the coroutine frame, which
        // keeps it alive until the check ends, even if the page closes meanwhile.
        startUnawaited([](std::shared_ptr<UpdaterService> service) -> QCoro::Task<void> {
            try {
                co_await service->checkForUpdates();
            } catch (const std::exception& e) {
                quorvane::AppLogger::platform().warning(QStringLiteral("Update check failed"), QString::fromUtf8(e.what()));
            }
        }(updater), loggingErrorSink());
    });
    card->column()->addWidget(updates_);
    const QString site = deps_.services->website;
    // An empty address means there is nothing to open, so the row is not created.
    if (!site.isEmpty()) {
        website_ = new ListRow(PageIcon::globe, QStringLiteral("Website"), QString(), PageIcon::openExternal);
        website_->setObjectName(QStringLiteral("websiteRow"));
        connect(website_, &QAbstractButton::clicked, this, [this, site] {
            if (!deps_.openUrl(QUrl(site))) {
                quorvane::AppLogger::platform().warning(QStringLiteral("Could not open the website"));
            }
        });
        card->column()->addWidget(website_);
    }
    return card;
}

// Maps the stored seconds back to a segment: 3 selects index 1, while a value such as 10 matches
// no entry and leaves the toggle without a selection. The same happens when there is no
// controller.
void SettingsScreen::showRecordingSettings() {
    std::optional<int> selected;
    if (recording_) {
        const int seconds = recording_->state().countdownSeconds();
        for (int i = 0; i < 3; ++i) {
            if (kCountdownValues[i] == seconds) selected = i;
        }
    }
    countdown_->setSelected(selected);
}

void SettingsScreen::showPreferences() {
    // Without a controller there is no saved folder to show or reset. The early return leaves the
    // two privacy switches as they were built.
    if (!preferences_) {
        folder_->setText(QStringLiteral("Ask each time · saved to Documents"));
        folder_->setForegroundRole(QPalette::PlaceholderText);
        reset_->hide();
        return;
    }
    const GlobalPreferences& now = preferences_->state();
    if (now.defaultSaveLocation()) {
        folder_->setText(QString::fromStdString(*now.defaultSaveLocation()));
        folder_->setForegroundRole(QPalette::WindowText);
    } else {
        folder_->setText(QStringLiteral("Ask each time · saved to Documents"));
        folder_->setForegroundRole(QPalette::PlaceholderText);
    }
    // Reset is offered only while a folder is set, since it does nothing more than clear that
    // folder.
    reset_->setVisible(now.defaultSaveLocation().has_value());
    // setChecked does not emit clicked, so showing the state here cannot send another change
    // request to the controller.
    analytics_->setChecked(now.shareAnalytics());
    diagnostics_->setChecked(now.shareDiagnostics());
}

QString SettingsScreen::saveFolderText() const { return folder_->text(); }

QString SettingsScreen::aboutText() const { return about_->text(); }

QCoro::Task<void> SettingsScreen::chooseFolder() {
    // The page may be destroyed while the coroutine waits. The guarded pointer detects that, and
    // the local copies of the chooser and the controller stay valid, so no member is read after
    // the co_await.
    QPointer<SettingsScreen> self(this);
    auto choose = deps_.chooseFolder;
    auto preferences = preferences_;
    const std::optional<QString> picked = co_await choose(window());
    // A page closed while the chooser was open takes no answer.
    if (!picked || !self || !preferences) co_return;
    // Stored as UTF-8, which showPreferences converts back with fromStdString, so names outside
    // ASCII survive the round trip.
    std::optional<std::string> path = picked->toStdString();
    co_await preferences->setDefaultSaveLocation(std::move(path));
}

// Clears the location, which brings back the "Ask each time" text through the listener. The local
// copy keeps the controller alive across the wait.
QCoro::Task<void> SettingsScreen::resetFolder() {
    auto preferences = preferences_;
    if (preferences) co_await preferences->setDefaultSaveLocation(std::nullopt);
}

void SettingsScreen::relayoutSections() {
    // What the viewport leaves the sections, not what they take: a wide layout would
    // otherwise hold the column at its own minimum width.
    const int available = std::min(kMaxContentWidth, scroll_->viewport()->width() - 2 * kSideInset);
    const bool wide = available >= SettingsSection::kWideFrom;
    // Sections already in the wanted mode return at once, so dragging the window edge changes
    // layouts only when the threshold is crossed.
    for (SettingsSection* s : sections_) s->setWide(wide);
}


// Asks for one permission refresh per page object: the flag is set before the timer is started, so
// hiding and showing the page again does not queue another.
void SettingsScreen::showEvent(QShowEvent*) {
    if (refreshedPermissions_) return;
    refreshedPermissions_ = true;
    // After the first frame, and only while the page is still shown.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) return;
        // The coroutine holds its own shared pointer to the permissions, so the refresh can finish
        // after the page has gone.
        startUnawaited([](std::shared_ptr<seam::Permissions> permissions) -> QCoro::Task<void> {
            try {
                co_await permissions->refreshAll();
            } catch (const std::exception&) {
                // The rows keep the statuses they had.
            }
        }(deps_.permissions), loggingErrorSink());
    });
}

// Fills the whole page with the palette's background. The scroll area and its canvas do not fill
// their own, so this colour also lies behind the sections.
void SettingsScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).appBackground()));
}

}  // namespace vantlo
