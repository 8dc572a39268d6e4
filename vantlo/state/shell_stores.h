#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/preferences_handle.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

// Start-up's steps for the preference files and keys, each creating, loading and injecting
// its stores and controllers. Nothing is read from disk again during the run. The container
// must outlive the task.

// Global preferences, palette (midnight when none is stored), snapping and favourite
// wallpapers, in this order. supportFolder holds global_preferences.json and app_palette.json.
QCoro::Task<void> loadPreferenceStores(toolkit::ProviderContainer& container, QString supportFolder,
                                       PrefsFactory prefs, ErrorSink errors);

// The look-template library of <supportFolder>/quorvane/look_templates.json.
QCoro::Task<void> loadLookTemplates(toolkit::ProviderContainer& container, QString supportFolder, ErrorSink errors);

// Onboarding progress, then the tips; gives what the root view needs to choose its home
// screen.
QCoro::Task<OnboardingLaunch> loadOnboardingAndTips(toolkit::ProviderContainer& container, PrefsFactory prefs);

}  // namespace vantlo
