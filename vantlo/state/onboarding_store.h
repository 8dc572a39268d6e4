#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/enum_names.h"
#include "vantlo/state/preferences_handle.h"
#include "vantlo/state/required_provider.h"

namespace vantlo {

// The four onboarding pages, in page order; stored by name.
enum class OnboardingStep { welcome, features, permissions, ready };

inline constexpr quorvane::EnumNames onboardingStepNames{std::array{
    std::pair{OnboardingStep::welcome, std::string_view("welcome")},
    std::pair{OnboardingStep::features, std::string_view("features")},
    std::pair{OnboardingStep::permissions, std::string_view("permissions")},
    std::pair{OnboardingStep::ready, std::string_view("ready")},
}};

inline constexpr int onboardingStepCount = 4;

// "OnboardingStep.<name>", for logs.
std::string toString(OnboardingStep step);

// Onboarding progress in the key-value preferences. No state of its own: every operation
// reads or writes the key. Writes fail with PreferencesWriteException.
class OnboardingStore {
public:
    static constexpr const char* completeKey = "quorvane.onboarding_complete";
    static constexpr const char* stepKey = "quorvane.onboarding_step";

    explicit OnboardingStore(PrefsFactory prefs);

    // False when the key is absent.
    QCoro::Task<bool> load();
    // The stored name, exactly and case-sensitively; welcome otherwise.
    QCoro::Task<OnboardingStep> loadStep();
    QCoro::Task<void> saveStep(OnboardingStep step);
    // First the completion flag, then the step key goes; a failure of the first leaves both.
    QCoro::Task<void> markComplete();

private:
    PreferencesHandle prefs_;
};

inline const toolkit::Provider<OnboardingStore> onboardingStoreProvider = requiredProvider<OnboardingStore>(
    "onboardingStoreProvider", "Override onboardingStoreProvider in main() with a real instance");

// What start-up reads before the first frame to choose the home screen.
struct OnboardingLaunch {
    bool complete = false;
    OnboardingStep step = OnboardingStep::welcome;
};

// Both values are read on every start, also when onboarding is complete.
QCoro::Task<OnboardingLaunch> loadOnboardingLaunch(OnboardingStore& store);

inline const QString onboardingProgressAlert =
    QStringLiteral("Couldn't save onboarding progress — you may return to this screen after relaunch.");
inline const QString onboardingStateAlert =
    QStringLiteral("Couldn't save onboarding state — you may see this screen again next launch.");

// The outcome of the onboarding screen's next and finish buttons: where to go, and the
// error alert to show when the progress could not be saved (the screen moves on anyway).
struct OnboardingMove {
    std::optional<int> page;  // none when there is no page after this one
    std::optional<QString> alert;
};

// From page p: saves the page the user moves to (never the one left), then goes there.
QCoro::Task<OnboardingMove> advanceOnboarding(OnboardingStore& store, int page);
// Marks onboarding complete; the caller shows the recording bar whatever the outcome.
QCoro::Task<std::optional<QString>> finishOnboarding(OnboardingStore& store);

}  // namespace vantlo
