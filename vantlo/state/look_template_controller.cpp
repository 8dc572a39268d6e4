/*
 * Manages the user's look templates and the current selection. The edits change library_, rebuild
 * the visible list with compose, publish it and then persist; select only swaps the id. publish
 * copies the selected id back into library_, so what is saved matches what is shown. Because
 * publishing comes first, a change stays in memory even when its write fails.
 */
#include "vantlo/state/look_template_controller.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace vantlo {

// Tries the selected id, then Clean from the list, then a Clean of its own. The reference usually
// points into templates, so it must not outlive this state.
const LookTemplate& LookTemplatesState::selected() const {
    for (const LookTemplate& t : templates) {
        if (t.id() == selectedTemplateId) {
            return t;
        }
    }
    for (const LookTemplate& t : templates) {
        if (t.id() == builtinCleanId) {
            return t;
        }
    }
    // Static, so that the returned reference stays valid when the list holds no Clean at all.
    static const LookTemplate clean = builtinLookTemplates().front();
    return clean;
}

// Built-ins come first in their fixed order, then the users' templates by name. A selected id that
// is not in the list becomes Clean.
LookTemplatesState LookTemplateController::compose(const std::vector<LookTemplate>& users,
                                                   const std::string& selectedId) {
    LookTemplatesState state;
    state.templates = builtinLookTemplates();
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        // Lower-casing once per name gives a case-blind order: "apple" sorts before "Banana",
        // although a capital B comes before a small a. The index leads back to the template.
        keys.emplace_back(QString::fromStdString(users[i].name()).toLower(), i);
    }
    // Stable, so names that differ only in case, such as "Demo" and "demo", keep their library
    // order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    for (const auto& key : keys) {
        state.templates.push_back(users[key.second]);
    }
    const bool known = std::any_of(state.templates.begin(), state.templates.end(),
                                   [&](const LookTemplate& t) { return t.id() == selectedId; });
    state.selectedTemplateId = known ? selectedId : builtinCleanId;
    return state;
}

// The base is initialised before the members, so compose reads loaded before it is moved into
// library_.
LookTemplateController::LookTemplateController(std::shared_ptr<LookTemplateStore> store, LookTemplateData loaded,
                                               ErrorSink errors, Clock clock)
    : StateNotifier(compose(loaded.templates, loaded.selectedTemplateId)),
      store_(std::move(store)),
      library_(std::make_shared<LookTemplateData>(std::move(loaded))),
      errors_(std::move(errors)),
      clock_(std::move(clock)) {
    // compose may have replaced an unknown stored id by Clean; the next save then writes the
    // corrected one.
    library_->selectedTemplateId = state().selectedTemplateId;
}

void LookTemplateController::publish(LookTemplatesState next) {
    library_->selectedTemplateId = next.selectedTemplateId;
    setState(std::move(next));
}

QCoro::Task<void> LookTemplateController::persist() {
    const std::shared_ptr<LookTemplateData> library = library_;
    const std::shared_ptr<LookTemplateStore> store = store_;
    // The store gets a function instead of a copy, so it sees library_ as it is when the function
    // is called, with edits made since. The captured pointer keeps the data alive without the
    // controller.
    auto writing = store->saveLatest([library] { return *library; });
    co_await writing;
}

std::string LookTemplateController::newId() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(16);
    for (int i = 0; i < 8; ++i) {
        // Each byte from 0 to 255 gives two digits: 167 is 0xA7, so 167 >> 4 = 10 gives 'a' and
        // 167 & 0xF gives '7'. Eight bytes make 16 digits.
        const auto byte = QRandomGenerator::system()->bounded(256u);
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0xF]);
    }
    return id;
}

QCoro::Task<LookTemplate> LookTemplateController::saveNew(std::string name, quorvane::EditorLook look) {
    LookTemplate made(newId(), std::move(name), false, std::move(look), clock_());
    library_->templates.push_back(made);
    publish(compose(library_->templates, made.id()));
    auto writing = persist();
    co_await writing;
    co_return made;
}

QCoro::Task<void> LookTemplateController::update(std::string id, quorvane::EditorLook look) {
    auto& users = library_->templates;
    // Only user templates are searched, so the id of a built-in ends here without a change or a
    // write.
    const auto it = std::find_if(users.begin(), users.end(), [&](const LookTemplate& t) { return t.id() == id; });
    if (it == users.end()) {
        co_return;
    }
    *it = it->copyWith({.look = std::move(look), .updatedAt = clock_()});
    publish(compose(users, state().selectedTemplateId));
    auto writing = persist();
    co_await writing;
}

QCoro::Task<void> LookTemplateController::rename(std::string id, std::string name) {
    auto& users = library_->templates;
    const auto it = std::find_if(users.begin(), users.end(), [&](const LookTemplate& t) { return t.id() == id; });
    if (it == users.end()) {
        co_return;
    }
    *it = it->copyWith({.name = std::move(name)});
    // The new name can move the template within the sorted list. Its updatedAt stays as it was,
    // unlike in update.
    publish(compose(users, state().selectedTemplateId));
    auto writing = persist();
    co_await writing;
}

QCoro::Task<std::optional<LookTemplate>> LookTemplateController::duplicate(std::string id) {
    // Searches the visible list, so a built-in can be duplicated too; saveNew makes the copy a
    // user template and selects it.
    const auto& listed = state().templates;
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const LookTemplate& t) { return t.id() == id; });
    if (it == listed.end()) {
        co_return std::nullopt;
    }
    // Name and look are copied into saveNew's parameters before it publishes. That replaces the
    // state behind listed, so it must not be used after this call.
    auto saving = saveNew(it->name() + " copy", it->look());
    LookTemplate copy = co_await saving;
    co_return copy;
}

QCoro::Task<void> LookTemplateController::remove(std::string id) {
    const auto removed = std::erase_if(library_->templates, [&](const LookTemplate& t) { return t.id() == id; });
    if (removed == 0) {
        co_return;
    }
    // Removing the selected template falls back to Clean; removing another one keeps the
    // selection.
    const std::string selected = state().selectedTemplateId == id ? std::string(builtinCleanId)
                                                                   : state().selectedTemplateId;
    publish(compose(library_->templates, selected));
    auto writing = persist();
    co_await writing;
}

void LookTemplateController::select(std::string id) {
    if (id == state().selectedTemplateId) {
        return;
    }
    LookTemplatesState next{state().templates, std::move(id)};
    publish(std::move(next));
    // Nobody awaits this save, so its failure goes to errors_ instead of a caller.
    startUnawaited(persist(), errors_);
}

}  // namespace vantlo
