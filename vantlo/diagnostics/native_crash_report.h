#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "quorvane_engine/utils/iso_date_time.h"

namespace vantlo {

// One frame of a crashed program: the image it lies in and its address text ("0x...").
struct NativeFrame {
    QString image;
    QString address;
};

// A crash report of this program or one of its helper programs, as the crash scanner reads it.
struct NativeCrashReport {
    QString type;     // signal name such as "SIGSEGV"
    QString process;  // crashed process's name
    std::vector<NativeFrame> frames;  // at most 15
    std::optional<QString> nativeOs;
    std::optional<QString> crashedAppVersion;
    std::optional<quorvane::Timestamp> time;
    bool inAppBundle = false;
};

}  // namespace vantlo
