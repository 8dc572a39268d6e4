#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "vantlo/state/palette_id.h"

namespace vantlo {

class OperationChain;

// Keeps app_palette.json ({"paletteId":"carbon"}). Loads never fail; writes replace the
// file atomically, one at a time, in order.
class AppPaletteStore {
public:
    static constexpr const char* fileName = "app_palette.json";

    explicit AppPaletteStore(QString path);
    ~AppPaletteStore();

    // The store of <application support folder>/app_palette.json.
    static QCoro::Task<std::shared_ptr<AppPaletteStore>> resolveDefault();

    const QString& path() const { return path_; }

    // Nothing for a missing file or a name that is not exactly a palette's. A file that
    // cannot be read is moved aside as "<file>.corrupt-<ms>" with one warning on zone
    // platform, and gives nothing.
    QCoro::Task<std::optional<PaletteId>> load();

    QCoro::Task<void> save(PaletteId id);

private:
    QString path_;
    std::shared_ptr<OperationChain> chain_;
};

}  // namespace vantlo
