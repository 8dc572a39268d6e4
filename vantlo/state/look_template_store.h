#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/state/look_template.h"

namespace vantlo {

// What a load gives: the user templates in file order and the stored selection.
struct LookTemplateData {
    std::vector<LookTemplate> templates;
    std::string selectedTemplateId = builtinCleanId;
};

// Keeps <support folder>/quorvane/look_templates.json. The load and every write run one
// after another in the order they were asked for; a failed one never blocks the next.
// Reading and writing happen on a worker.
class LookTemplateStore {
public:
    static constexpr int schemaVersion = 1;
    static constexpr const char* fileName = "look_templates.json";

    // supportFolder: the application support folder; the subfolder "quorvane" is made when
    // first needed.
    explicit LookTemplateStore(QString supportFolder);
    ~LookTemplateStore();

    static QString defaultSupportFolder();

    QString path() const;
    // Set for the rest of the run once a file of a newer schema was found.
    bool readOnly() const;

    // Never fails. A blank file is an empty library; an unreadable one is moved aside as
    // "<file>.corrupt-<ms>"; a newer schema makes the store read-only.
    QCoro::Task<LookTemplateData> load();

    // Writes the given library; fails with the write's own error. Read-only: nothing.
    QCoro::Task<void> saveAll(std::vector<LookTemplate> templates, std::string selectedId);

    // As saveAll, with the library taken when the write's turn comes, so that a write
    // that waited behind another carries every change made meanwhile.
    using Snapshot = std::function<LookTemplateData()>;
    QCoro::Task<void> saveLatest(Snapshot snapshot);

    // The file's compact text.
    static QByteArray encode(const std::vector<LookTemplate>& templates, const std::string& selectedId);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantlo
