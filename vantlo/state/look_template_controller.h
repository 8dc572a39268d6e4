#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "toolkit/state_notifier.h"
#include "vantlo/state/look_template.h"
#include "vantlo/state/look_template_store.h"
#include "vantlo/state/required_provider.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

// The templates offered to the user: Clean, Showcase, Minimal, then the user's own sorted
// by lower-cased name; and the selection.
struct LookTemplatesState {
    std::vector<LookTemplate> templates;
    std::string selectedTemplateId = builtinCleanId;

    // Never absent: the first template with the selected id, else Clean.
    const LookTemplate& selected() const;
};

// The user's look templates for the run. Every change is published before it is written;
// a failed write leaves the change in memory and reaches the caller.
class LookTemplateController : public toolkit::StateNotifier<LookTemplatesState> {
public:
    using Clock = std::function<quorvane::Timestamp()>;

    LookTemplateController(std::shared_ptr<LookTemplateStore> store, LookTemplateData loaded,
                           ErrorSink errors = loggingErrorSink(), Clock clock = quorvane::nowTimestamp);

    // Appended with a new id, updated now, and selected. Names are taken as given.
    QCoro::Task<LookTemplate> saveNew(std::string name, quorvane::EditorLook look);
    // A built-in or unknown id changes and writes nothing.
    QCoro::Task<void> update(std::string id, quorvane::EditorLook look);
    // Keeps updatedAt. A built-in or unknown id changes and writes nothing.
    QCoro::Task<void> rename(std::string id, std::string name);
    // A selected copy named "<name> copy", built-ins included; none (and no change) for an
    // id that is no template.
    QCoro::Task<std::optional<LookTemplate>> duplicate(std::string id);
    // Removes every user template with the id; Clean becomes selected when it was the
    // selected one. A built-in or unknown id changes and writes nothing.
    QCoro::Task<void> remove(std::string id);
    // Unchecked; the write is not awaited (its failure goes to the error sink).
    void select(std::string id);

    const std::vector<LookTemplate>& userTemplates() const { return library_->templates; }

    // Built-ins first, then the user templates by lower-cased name (UTF-16 code units,
    // ties in list order); an id that no template has becomes Clean.
    static LookTemplatesState compose(const std::vector<LookTemplate>& users, const std::string& selectedId);

private:
    void publish(LookTemplatesState next);
    QCoro::Task<void> persist();
    std::string newId() const;

    std::shared_ptr<LookTemplateStore> store_;
    // Shared with queued writes, which read it when their turn comes.
    std::shared_ptr<LookTemplateData> library_;
    ErrorSink errors_;
    Clock clock_;
};

inline const toolkit::Provider<LookTemplateStore> lookTemplateStoreProvider =
    requiredProvider<LookTemplateStore>("lookTemplateStoreProvider", "Override lookTemplateStoreProvider in main()");
inline const toolkit::Provider<LookTemplateController> lookTemplateControllerProvider =
    requiredProvider<LookTemplateController>("lookTemplateControllerProvider",
                                             "Override lookTemplateControllerProvider in main()");

}  // namespace vantlo
