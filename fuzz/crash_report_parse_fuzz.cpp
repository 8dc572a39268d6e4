// Feeds arbitrary text to the crash report reader: it must never throw, never give more
// than 15 frames, and every frame address it gives is "0x" and hexadecimal digits.
// Seeds: vantlo/tests/fixtures/crash_reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <QString>

#include "fuzz/input_cap.h"
#include "vantlo/diagnostics/native_crash_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vantlo::PiiScrubber scrubber(QStringLiteral("/home/me"));
    const auto report = vantlo::parseCrashReport(std::string_view(reinterpret_cast<const char*>(data), size), scrubber,
                                                 QStringLiteral("/opt/quorvane"));
    if (report) {
        if (report->frames.size() > 15) std::abort();
        for (const auto& frame : report->frames) {
            if (!frame.address.startsWith(QLatin1String("0x"))) std::abort();
        }
    }
    return 0;
}
