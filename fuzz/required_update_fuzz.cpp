// Feeds arbitrary bytes to the required-update rules: they must never throw, and an answer
// is always a release above the current build.
// Seeds: vantlo/tests/fixtures/feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "fuzz/input_cap.h"
#include "vantlo/update/required_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray feed(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto update = vantlo::parseRequiredUpdate(feed, 100, QStringLiteral("12"));
    if (update && update->version <= 100) std::abort();
    const auto offer = vantlo::newestOfferedUpdate(feed, 100, std::nullopt);
    if (offer && offer->version <= 100) std::abort();
    return 0;
}
