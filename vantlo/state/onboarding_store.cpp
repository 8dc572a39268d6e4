/*
 * Keeps onboarding progress in the preferences and turns storage failures into alerts for the
 * screen. The store's methods read or write the keys directly, and their exceptions reach the
 * caller. The free functions sit on top: one gathers both values for start-up, the other two catch
 * a failed write and return an alert text, so that navigation never depends on the write.
 */
#include "vantlo/state/onboarding_store.h"

#include "quorvane_engine/utils/app_logger.h"

namespace vantlo {

std::string toString(OnboardingStep step) { return "OnboardingStep." + onboardingStepNames.nameString(step); }

OnboardingStore::OnboardingStore(PrefsFactory prefs) : prefs_(std::move(prefs)) {}

QCoro::Task<bool> OnboardingStore::load() {
    co_return prefs_.read().value(QLatin1String(completeKey), false).toBool();
}

QCoro::Task<OnboardingStep> OnboardingStore::loadStep() {
    const QVariant stored = prefs_.read().value(QLatin1String(stepKey));
    if (!stored.isValid()) {
        co_return OnboardingStep::welcome;
    }
    // A stored name that matches no step also gives welcome.
    co_return onboardingStepNames.fromName(stored.toString().toStdString(), OnboardingStep::welcome);
}

QCoro::Task<void> OnboardingStore::saveStep(OnboardingStep step) {
    prefs_.write().setValue(QLatin1String(stepKey), QString::fromStdString(onboardingStepNames.nameString(step)));
    prefs_.commit();
    co_return;
}

QCoro::Task<void> OnboardingStore::markComplete() {
    prefs_.write().setValue(QLatin1String(completeKey), true);
    // Committed on its own before the step key is removed, so a failure in between cannot lose the
    // step without the completion flag being stored.
    prefs_.commit();
    prefs_.write().remove(QLatin1String(stepKey));
    prefs_.commit();
    co_return;
}

QCoro::Task<OnboardingLaunch> loadOnboardingLaunch(OnboardingStore& store) {
    OnboardingLaunch launch;
    launch.complete = co_await store.load();
    launch.step = co_await store.loadStep();
    co_return launch;
}

QCoro::Task<OnboardingMove> advanceOnboarding(OnboardingStore& store, int page) {
    // From page 2, next is 3 and "ready" is saved; from page 3, next is 4, which equals the step
    // count, so the move is empty and nothing is written.
    const int next = page + 1;
    if (next >= onboardingStepCount || next < 0) {
        co_return OnboardingMove{};
    }
    OnboardingMove move{next, std::nullopt};
    try {
        co_await store.saveStep(static_cast<OnboardingStep>(next));
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("Onboarding progress not saved"), QString::fromUtf8(e.what()));
        move.alert = onboardingProgressAlert;
    } catch (...) {
        move.alert = onboardingProgressAlert;
    }
    co_return move;
}

QCoro::Task<std::optional<QString>> finishOnboarding(OnboardingStore& store) {
    try {
        co_await store.markComplete();
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("Onboarding state not saved"), QString::fromUtf8(e.what()));
        co_return onboardingStateAlert;
    } catch (...) {
        co_return onboardingStateAlert;
    }
    co_return std::nullopt;
}

}  // namespace vantlo
