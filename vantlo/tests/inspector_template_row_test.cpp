/*
 * Drives the look template row through its menus and prompts and checks the outcome: entry labels,
 * the selection, the applied looks, the alerts and the reported events. RowRig adds lookups and
 * gestures to LookRig; a test opens a menu, taps an entry by position, answers the dialog if there
 * is one, then waits for a condition, because results arrive through the event loop. Positions
 * depend on the selected template, as built-in and user templates have different action menus, so
 * the order of steps matters. Alerts, events and applied looks pile up within a test, and later
 * checks count on the earlier totals.
 */
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "inspector_look_rig.h"
#include "vantlo/ui/widgets/inspector/templates/template_row.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

struct RowRig : LookRig {
    using LookRig::LookRig;

    // Looked up afresh at every call and null when the panel has no such child, so no stale
    // pointer is kept once a test deletes the row.
    TemplateRow* row() const { return panel->findChild<TemplateRow*>(QStringLiteral("templateRow")); }
    QString selectedId() const { return QString::fromStdString(templates->state().selected().id()); }
    QString selectedName() const { return QString::fromStdString(templates->state().selected().name()); }

    // Entry positions for tapRow(): a built-in template has 0 save as new and 1 duplicate; a user
    // template has 0 save as new, 1 update, 2 duplicate, 3 rename and 4 delete.
    InspectorPopover* openActions() {
        tap(row()->overflowButton());
        return openMenu();
    }
    InspectorPopover* openPicker() {
        tap(row()->picker());
        return openMenu();
    }
    static QStringList labels(InspectorPopover* menu) {
        QStringList out;
        for (const auto& e : menu->entries()) {
            out << e.label;
        }
        return out;
    }
    // Gives up after waitUntil's limit of wake-ups and then returns null, so callers assert on the
    // result before using it.
    QWidget* waitForDialog() {
        waitUntil([this] { return dialog() != nullptr; });
        return dialog();
    }
    // Types into the open name prompt and presses Enter.
    void answerName(const QString& text) {
        QWidget* d = waitForDialog();
        // A fatal assertion leaves this helper but not the calling test, which goes on to its own
        // next check.
        ASSERT_NE(d, nullptr);
        auto* field = d->findChild<QLineEdit*>(QStringLiteral("template-name-field"));
        ASSERT_NE(field, nullptr);
        // Replaces the whole text, so a prompt that opens with the old name ends up with just the
        // new one.
        field->setText(text);
        keyPress(field, Qt::Key_Return);
    }
    // Clicks a dialog button found by its object name; click() runs the connected slots before it
    // returns.
    void press(const char* button) {
        QWidget* d = waitForDialog();
        ASSERT_NE(d, nullptr);
        auto* b = d->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        b->click();
    }
    // Saves through the template store and not through the row's menu, which is why it leaves no
    // alert or event behind.
    void saveUserTemplate(const std::string& name) {
        runTask(templates->saveNew(name, quorvane::EditorLook::fromProject(controller->state())));
    }
};

TEST(TemplateRow, MenusOfBuiltInAndUserTemplates) {
    RowRig rig;
    rig.show();
    ASSERT_NE(rig.row(), nullptr);
    EXPECT_EQ(rig.row()->picker()->objectName(), QStringLiteral("template-select"));
    EXPECT_EQ(rig.row()->picker()->accessibleName(), QStringLiteral("Look template: Clean"));
    EXPECT_EQ(rig.row()->overflowButton()->accessibleName(), QStringLiteral("Template actions"));

    // The picker's list: every template, the selected one checked, as wide as the picker.
    InspectorPopover* menu = rig.openPicker();
    ASSERT_NE(menu, nullptr);
    // The order is relied on below: the tests choose Clean as entry 0 and Showcase as entry 1.
    EXPECT_EQ(RowRig::labels(menu), (QStringList{"Clean", "Showcase", "Minimal"}));
    EXPECT_TRUE(menu->entries()[0].checked);
    EXPECT_FALSE(menu->entries()[1].checked);
    EXPECT_DOUBLE_EQ(menu->placement().width, rig.row()->picker()->width());
    rig.grabWindow().save(inspectorOutputDir() + QStringLiteral("/template_picker_menu.png"));
    keyPress(menu, Qt::Key_Escape);
    settle();

    // A built-in template: save as new and duplicate only.
    menu = rig.openActions();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(RowRig::labels(menu), (QStringList{"Save as new template\u2026", "Duplicate"}));
    rig.grabWindow().save(inspectorOutputDir() + QStringLiteral("/template_actions_builtin.png"));
    keyPress(menu, Qt::Key_Escape);
    settle();

    // A user template: five, Delete red and behind a line.
    rig.saveUserTemplate("Mine");
    // Saving also selected the new template, and the row has followed without being rebuilt by the
    // test.
    EXPECT_EQ(rig.row()->picker()->accessibleName(), QStringLiteral("Look template: Mine"));
    menu = rig.openActions();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(RowRig::labels(menu), (QStringList{"Save as new template\u2026", "Update \"Mine\"", "Duplicate",
                                                 "Rename\u2026", "Delete\u2026"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(menu->entries()[std::size_t(i)].destructive || menu->entries()[std::size_t(i)].dividerBefore);
    }
    EXPECT_TRUE(menu->entries()[4].destructive);
    EXPECT_TRUE(menu->entries()[4].dividerBefore);
    rig.grabWindow().save(inspectorOutputDir() + QStringLiteral("/template_actions_user.png"));
    keyPress(menu, Qt::Key_Escape);
    settle();
    // Opening menus and leaving them with Escape must not report anything.
    EXPECT_TRUE(RowRig::events().isEmpty());
    EXPECT_TRUE(RowRig::alerts().isEmpty());
}

TEST(TemplateRow, SaveUpdateAndRename) {
    RowRig rig;
    rig.show();
    // Save as new: the name is trimmed, selected, reported and quoted.
    rig.openActions()->tapRow(0);
    rig.answerName(QStringLiteral("  Demo look  "));
    ASSERT_TRUE(waitUntil([&] { return rig.selectedName() == QStringLiteral("Demo look"); }));
    // Waited for separately, as the alert may come later than the change of selection.
    ASSERT_TRUE(waitUntil([&] { return !RowRig::alerts().isEmpty(); }));
    EXPECT_EQ(RowRig::alerts(), QStringList{QStringLiteral("Saved as \"Demo look\".")});
    EXPECT_EQ(RowRig::events(), QStringList{QStringLiteral("template_saved kind=new")});

    // Update takes the project's current look.
    rig.controller->setWindowFrame(rig.controller->state().windowFrame().copyWith({.cornerRadius = 33.0}));
    // Entry 1 is the update only because the user template saved above is selected; for a built-in
    // it would be the duplicate.
    rig.openActions()->tapRow(1);
    ASSERT_TRUE(waitUntil([&] { return RowRig::alerts().size() == 2; }));
    EXPECT_EQ(RowRig::alerts().back(), QStringLiteral("Template updated."));
    EXPECT_EQ(RowRig::events().back(), QStringLiteral("template_saved kind=update"));
    // The radius was changed in the project alone, so finding 33 in the template proves that the
    // update captured the current look.
    EXPECT_EQ(rig.templates->state().selected().look().windowFrame().cornerRadius(), 33.0);

    // A name of spaces only, or a cancelled prompt, renames nothing.
    rig.openActions()->tapRow(3);
    rig.answerName(QStringLiteral("   "));
    // The old prompt has to be gone before the next one opens, or waitForDialog() would return at
    // once with the old one.
    ASSERT_TRUE(waitUntil([&] { return rig.dialog() == nullptr; }));
    rig.openActions()->tapRow(3);
    rig.press("template-dialog-cancel");
    ASSERT_TRUE(waitUntil([&] { return rig.dialog() == nullptr; }));
    // Gives a wrongly queued rename the chance to run before the name is checked.
    settle();
    EXPECT_EQ(rig.selectedName(), QStringLiteral("Demo look"));

    // The prompt starts with the name; renaming adds no alert or event.
    rig.openActions()->tapRow(3);
    QWidget* d = rig.waitForDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("template-name-field"))->text(), QStringLiteral("Demo look"));
    rig.answerName(QStringLiteral("Renamed"));
    ASSERT_TRUE(waitUntil([&] { return rig.selectedName() == QStringLiteral("Renamed"); }));
    // Still the two from saving and updating.
    EXPECT_EQ(RowRig::alerts().size(), 2);
    EXPECT_EQ(RowRig::events().size(), 2);
}

TEST(TemplateRow, ChoosingDuplicatingAndDeleting) {
    RowRig rig;
    rig.show();
    // Choosing the selected template applies it again; choosing another applies that one.
    rig.openPicker()->tapRow(0);
    // The selection is Clean before and after, so the count of applied looks is the sign that the
    // choice took effect.
    ASSERT_TRUE(waitUntil([&] { return rig.applied.size() == 1; }));
    EXPECT_EQ(rig.selectedId(), QStringLiteral("builtin.clean"));
    rig.openPicker()->tapRow(1);
    ASSERT_TRUE(waitUntil([&] { return rig.applied.size() == 2; }));
    EXPECT_EQ(rig.selectedId(), QStringLiteral("builtin.showcase"));
    EXPECT_EQ(rig.applied.back(), rig.templates->state().selected().look());

    // Duplicating a built-in: a selected user copy whose look is applied; no event.
    rig.openActions()->tapRow(1);
    // Third application: Clean, Showcase, then the copy.
    ASSERT_TRUE(waitUntil([&] { return rig.applied.size() == 3; }));
    // Taken by value, so the checks below don't depend on the store's later state.
    const LookTemplate copy = rig.templates->state().selected();
    EXPECT_EQ(copy.name(), "Showcase copy");
    EXPECT_FALSE(copy.builtIn());
    EXPECT_EQ(rig.applied.back(), copy.look());
    EXPECT_EQ(RowRig::alerts().back(), QStringLiteral("Duplicated as \"Showcase copy\"."));
    EXPECT_TRUE(RowRig::events().isEmpty());

    // Deleting asks first; Cancel keeps it.
    rig.controller->setWindowFrame(rig.controller->state().windowFrame().copyWith({.inset = 7.0}));
    // The inset set just before makes the project differ from the template; the pointer kept here
    // shows later whether the project was touched at all.
    const auto project = rig.controller->statePtr();
    rig.openActions()->tapRow(4);
    QWidget* d = rig.waitForDialog();
    ASSERT_NE(d, nullptr);
    settle();
    rig.grabWindow().save(inspectorOutputDir() + QStringLiteral("/template_delete_confirm.png"));
    rig.press("template-dialog-cancel");
    // Waits for the cancelled dialog to close, so that the next press() can't find its buttons.
    ASSERT_TRUE(waitUntil([&] { return rig.dialog() == nullptr; }));
    settle();
    EXPECT_EQ(rig.selectedName(), QStringLiteral("Showcase copy"));

    // Delete: the selection falls back to Clean; the project keeps its look.
    rig.openActions()->tapRow(4);
    rig.press("template-dialog-primary");
    ASSERT_TRUE(waitUntil([&] { return rig.selectedId() == QStringLiteral("builtin.clean"); }));
    ASSERT_TRUE(waitUntil([&] { return RowRig::events().size() == 1; }));
    EXPECT_EQ(RowRig::events(), QStringList{QStringLiteral("template_deleted")});
    EXPECT_EQ(RowRig::alerts().back(), QStringLiteral("Deleted \"Showcase copy\"."));
    // Compares the state pointer, not just the contents: deleting a template must not even replace
    // the project state with an equal one.
    EXPECT_EQ(rig.controller->statePtr(), project);
    EXPECT_EQ(rig.row()->picker()->accessibleName(), QStringLiteral("Look template: Clean"));
    EXPECT_EQ(rig.templates->userTemplates().size(), 0u);
}

TEST(TemplateRow, AFailedWriteShowsTheErrorAndSendsNothing) {
    // With this option the template store can't write, so the save fails after the name has been
    // accepted.
    RowRig rig({.unwritableTemplates = true});
    rig.show();
    rig.openActions()->tapRow(0);
    rig.answerName(QStringLiteral("Doomed"));
    ASSERT_TRUE(waitUntil([&] { return !RowRig::alerts().isEmpty(); }));
    EXPECT_EQ(RowRig::alerts(), QStringList{TemplateRow::errorMessage()});
    // The check above ties the alert to the row's own message; this one pins the wording.
    EXPECT_EQ(RowRig::alerts(), QStringList{QStringLiteral("Could not save the template.")});
    EXPECT_TRUE(RowRig::events().isEmpty());
}

TEST(TemplateRow, TheRowGoingWhileADialogIsOpenIsHarmless) {
    RowRig rig;
    rig.show();
    rig.openActions()->tapRow(0);
    QWidget* d = rig.waitForDialog();
    ASSERT_NE(d, nullptr);
    // The prompt stays open without the row, so its answer arrives when there is no row left to
    // handle it.
    delete rig.row();
    rig.answerName(QStringLiteral("Late"));
    ASSERT_TRUE(waitUntil([&] { return rig.dialog() == nullptr; }));
    settle();
    // The late name is dropped: nothing is saved and nobody is told.
    EXPECT_TRUE(rig.templates->userTemplates().empty());
    EXPECT_TRUE(RowRig::alerts().isEmpty());
}

}  // namespace
