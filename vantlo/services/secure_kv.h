#pragma once

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

class SharedCompletion;

// A small string-to-string map in one JSON file (mode 0600, its folder 0700). Reads never
// fail; writes run one at a time and replace the whole file atomically, so the file on
// disk is always a complete old or new document. UI thread only.
class FileSecureKV {
public:
    static constexpr const char* fileName = "secure_kv.json";

    explicit FileSecureKV(QString path);
    ~FileSecureKV();

    const QString& path() const { return path_; }

    // After every write queued before it; absent when the key has no value.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Completes when the new file is in place; fails with that write's error.
    QCoro::Task<void> write(QString key, QString value);
    // Removing a missing key is no error (the file is still rewritten).
    QCoro::Task<void> remove(QString key);

private:
    QCoro::Task<void> mutate(std::optional<QString> key, std::optional<QString> value);
    // The map as loaded, empty when the file is missing or unusable.
    const quorvane::Json& loaded();

    QString path_;
    std::optional<quorvane::Json> cache_;
    bool unusable_ = false;  // the file exists but could not be read as a map of texts
    std::shared_ptr<SharedCompletion> tail_;
};

}  // namespace vantlo
