/*
 * These tests open a command palette over a navigator, feed it keys, text, hover and clicks, and
 * check what it lists, selects and runs. A set of sample commands records each run together with
 * the navigator's depth at that moment, which shows whether the palette had already gone. Opening
 * returns a task that is kept while the palette is used and, in some tests, run to its end after
 * closing. Keys and clicks are delivered synchronously, but a chosen command runs later from the
 * event loop, so the tests process events before they look for it.
 */
#include "vantlo/ui/command_palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "test_support/test_support.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/theme_scope.h"

namespace vantlo {
namespace {

using quorvane::testing::runTask;

// The editor's groups, with a third whose title alone would match "danger".
struct Commands {
    std::vector<QString> ran;
    // Grows in step with ran. A depth of 1 means that just the base page was left; 2 would mean
    // the palette was still open.
    std::vector<std::size_t> depthWhenRun;
    RootNavigator* navigator = nullptr;

    // The actions capture this, so the Commands object must stay in place and outlive any palette
    // showing its entries. In display order the commands have indices 0 to 5, and 0 and 3 are
    // disabled.
    std::vector<CommandPaletteGroup> groups() {
        auto entry = [this](QString label, CommandIcon icon, bool enabled) {
            // The action takes its own copy of the label, because the entry's label is a separate
            // value and the parameter is gone once the helper returns.
            return CommandPaletteEntry{label, std::move(icon),
                                       [this, label] {
                                           ran.push_back(label);
                                           depthWhenRun.push_back(navigator ? navigator->depth() : 0);
                                       },
                                       enabled};
        };
        return {CommandPaletteGroup{QStringLiteral("Zoom"),
                                    {entry(QStringLiteral("Disable all zoom ranges"), zoomCommandIcon(), false),
                                     entry(QStringLiteral("Remove all zoom ranges"), zoomCommandIcon(), true),
                                     entry(QStringLiteral("Restore default zoom ranges"), zoomCommandIcon(), true),
                                     entry(QStringLiteral("Remove all layouts"), layoutCommandIcon(), false)}},
                CommandPaletteGroup{QStringLiteral("Export"),
                                    {entry(QStringLiteral("Export\u2026"), exportCommandIcon(), true)}},
                CommandPaletteGroup{QStringLiteral("Danger"),
                                    {entry(QStringLiteral("Delete recording"), glyphCommandIcon(Glyph::close), true)}}};
    }
};

// Flattens rows to text with "# " before a header, so a header and a command with the same words,
// such as Export, cannot be mixed up.
QStringList describe(const std::vector<CommandPalette::FlatRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out << (r.isHeader() ? QStringLiteral("# ") + r.header : r.entry->label);
    return out;
}

// The palette open over a navigator under the theme.
struct Shown {
    // Declared first and so destroyed last: the task and the theme go before the object that the
    // palette's actions point to.
    Commands commands;
    ThemeScope theme;
    RootNavigator* navigator;
    CommandPalette* palette = nullptr;
    std::optional<QCoro::Task<void>> task;

    // The navigator gets its size before the palette opens over it. The palette is looked up as
    // soon as the opening call returns, before any event is processed, so it must have been
    // created within that call.
    Shown() : navigator(new RootNavigator(new QWidget, &theme)) {
        commands.navigator = navigator;
        theme.resize(900, 600);
        navigator->resize(900, 600);
        theme.show();
        task.emplace(showCommandPalette(navigator, commands.groups()));
        palette = navigator->findChild<CommandPalette*>();
        QApplication::processEvents();
    }
    // Runs before the members are destroyed, so pending events still find the commands and the
    // theme alive.
    ~Shown() { QApplication::processEvents(); }

    // Keys go straight to the search field, as when a user types, and need no window focus.
    void key(int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(palette->searchField(), &press);
    }
    // Replaces the whole query instead of appending to it.
    void type(const QString& text) { palette->searchField()->setText(text); }
    // The base page counts as one and the open palette as the second.
    bool open() const { return navigator->depth() == 2; }
    // Waits for the entrance to finish so the picture shows the final state. The five second bound
    // keeps an animation that never ends from hanging the run.
    void save(const char* name) {
        QElapsedTimer bound;
        bound.start();
        while (palette->animating() && bound.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        const QString folder = quorvane::testing::outputDir() + QStringLiteral("/shell-screens");
        QDir().mkpath(folder);
        navigator->grab().save(folder + QLatin1Char('/') + QString::fromUtf8(name));
    }
    void click(QWidget* target, QPoint at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        // By the time of the release the left button is no longer held, so the set of pressed
        // buttons is empty.
        QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(target, &up);
    }
};

TEST(CommandPalette, QueriesAsATable) {
    Commands commands;
    const auto groups = commands.groups();
    const QStringList all{QStringLiteral("# Zoom"), QStringLiteral("Disable all zoom ranges"),
                          QStringLiteral("Remove all zoom ranges"), QStringLiteral("Restore default zoom ranges"),
                          QStringLiteral("Remove all layouts"), QStringLiteral("# Export"), QStringLiteral("Export\u2026"),
                          QStringLiteral("# Danger"), QStringLiteral("Delete recording")};
    struct Case {
        QString query;
        QStringList rows;
    };
    // The query is trimmed, matched without regard to case, and must occur in a label as one
    // piece. "zoom all" therefore finds nothing although some labels hold both words. A group
    // without a match loses its header too, and a blank query lists everything.
    const Case cases[] = {
        {QString(), all},
        {QStringLiteral("   "), all},
        {QStringLiteral(" ZOOM "),
         {QStringLiteral("# Zoom"), QStringLiteral("Disable all zoom ranges"), QStringLiteral("Remove all zoom ranges"),
          QStringLiteral("Restore default zoom ranges")}},
        {QStringLiteral("zoom all"), {}},
        {QStringLiteral("danger"), {}},  // titles are not searched
        {QStringLiteral("remove all"),
         {QStringLiteral("# Zoom"), QStringLiteral("Remove all zoom ranges"), QStringLiteral("Remove all layouts")}},
        {QStringLiteral("e"), all.mid(0, 5) + QStringList{QStringLiteral("# Export"), QStringLiteral("Export\u2026"),
                                                          QStringLiteral("# Danger"), QStringLiteral("Delete recording")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(CommandPalette::visibleRows(groups, c.query)), c.rows) << c.query.toStdString();
    }
    // Command indices count command rows only, disabled ones included.
    const auto rows = CommandPalette::visibleRows(groups, QStringLiteral("remove all"));
    // Row 0 is the header. Indices are counted anew in the filtered list: this command has index 1
    // without a query and 0 here.
    EXPECT_EQ(rows[1].commandIndex, 0);
    EXPECT_EQ(rows[2].commandIndex, 1);
}

TEST(CommandPalette, SelectionStaysWithinTheCommandsAndResetsWhenTyping) {
    Shown shown;
    CommandPalette& p = *shown.palette;
    // Four, one and one commands from the three groups; the headers are not counted.
    EXPECT_EQ(p.commandCount(), 6);
    EXPECT_EQ(p.selectedIndex(), 0);
    shown.key(Qt::Key_Up);
    EXPECT_EQ(p.selectedIndex(), 0);
    // Nine presses are more than the list is long, so the selection has to stop at the last
    // command instead of wrapping round.
    for (int i = 0; i < 9; ++i) shown.key(Qt::Key_Down);
    EXPECT_EQ(p.selectedIndex(), 5);
    EXPECT_EQ(p.selectedEntry()->label, QStringLiteral("Delete recording"));
    shown.type(QStringLiteral("zoom"));
    // Index 5 would lie outside the three commands that match "zoom", so a new query starts again
    // at the first.
    EXPECT_EQ(p.selectedIndex(), 0);
    shown.key(Qt::Key_Down);
    shown.key(Qt::Key_Down);
    shown.key(Qt::Key_Down);
    EXPECT_EQ(p.selectedIndex(), 2);
    shown.save("command_palette_zoom.png");

    shown.type(QStringLiteral("xyz"));
    EXPECT_EQ(p.emptyMessage(), QStringLiteral("No commands match \"xyz\""));
    // With no rows there is nothing to move to or run, and Return must leave the palette open.
    shown.key(Qt::Key_Down);
    shown.key(Qt::Key_Return);
    EXPECT_EQ(p.selectedEntry(), nullptr);
    EXPECT_TRUE(shown.open());
    shown.save("command_palette_no_match.png");
    EXPECT_TRUE(shown.commands.ran.empty());
}

TEST(CommandPalette, DisabledCommandsNeverRun) {
    Shown shown;
    CommandPalette& p = *shown.palette;
    shown.save("command_palette_all.png");
    // The first command is selected on opening even though it is disabled, so Return below really
    // does hit a disabled one.
    ASSERT_FALSE(p.selectedEntry()->enabled);
    shown.key(Qt::Key_Return);
    QWidget* disabled = p.commandRowWidget(3);  // "Remove all layouts"
    shown.click(disabled, disabled->rect().center());
    // Entering a row normally selects it. A disabled row must ignore this, which leaves the
    // selection at 0.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(disabled, &enter);
    QApplication::processEvents();
    EXPECT_EQ(p.selectedIndex(), 0);
    EXPECT_TRUE(shown.open());
    EXPECT_TRUE(shown.commands.ran.empty());
    EXPECT_EQ(disabled->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(p.commandRowWidget(1)->cursor().shape(), Qt::PointingHandCursor);
}

TEST(CommandPalette, AChosenCommandRunsAfterThePaletteClosed) {
    {
        Shown shown;  // by keyboard
        shown.key(Qt::Key_Down);
        shown.key(Qt::Key_Return);
        EXPECT_FALSE(shown.open());
        // Closing happens at once, but the action is still waiting for the event loop. Running it
        // here would let it act while the palette's own key handling is still on the stack.
        EXPECT_TRUE(shown.commands.ran.empty());
        QApplication::processEvents();
        EXPECT_EQ(shown.commands.ran, std::vector<QString>{QStringLiteral("Remove all zoom ranges")});
        EXPECT_EQ(shown.commands.depthWhenRun, std::vector<std::size_t>{1});
        // The task must come to an end once the palette has closed.
        runTask(std::move(*shown.task));
    }
    {
        Shown shown;  // by pointer: hover selects, a click runs
        // Index 4 is the Export command: headers have no index, so the four Zoom commands take 0
        // to 3.
        QWidget* row = shown.palette->commandRowWidget(4);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
        EXPECT_EQ(shown.palette->selectedIndex(), 4);
        shown.click(row, row->rect().center());
        QApplication::processEvents();
        EXPECT_EQ(shown.commands.ran, std::vector<QString>{QStringLiteral("Export\u2026")});
        EXPECT_EQ(shown.commands.depthWhenRun, std::vector<std::size_t>{1});
    }
}

TEST(CommandPalette, EscapeAndTheBarrierCloseWithoutRunning) {
    {
        Shown shown;
        shown.key(Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(shown.open());
        // Dismissing must also complete the task, or whoever awaits it would wait forever.
        runTask(std::move(*shown.task));
    }
    {
        Shown shown;
        QWidget* barrier = shown.palette->parentWidget();
        EXPECT_EQ(barrier->accessibleName(), QStringLiteral("Dismiss command palette"));
        // The barrier is the palette's parent, and a point close to its corner lies away from the
        // panel.
        shown.click(barrier, QPoint(4, 4));
        QApplication::processEvents();
        EXPECT_FALSE(shown.open());
        EXPECT_TRUE(shown.commands.ran.empty());
    }
}

TEST(CommandPalette, OpensGrowingFrom96PercentAboutItsTopCentre) {
    Commands commands;
    ThemeScope theme;
    auto* navigator = new RootNavigator(new QWidget, &theme);
    commands.navigator = navigator;
    theme.resize(900, 600);
    navigator->resize(900, 600);
    theme.show();
    // Set up by hand because the shared fixture processes events in its constructor, which could
    // move the animation on before its first frame is read.
    auto task = showCommandPalette(navigator, commands.groups());
    auto* palette = navigator->findChild<CommandPalette*>();
    ASSERT_NE(palette, nullptr);
    // Checked before any event is processed, so the scale still has its starting value.
    EXPECT_DOUBLE_EQ(palette->entranceScale(), CommandPalette::kEntranceStartScale);
    // Taken while the panel is still drawn small, for comparison once it has grown.
    const QRect laidOut = palette->geometry();
    QElapsedTimer bound;
    bound.start();
    while (palette->animating() && bound.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_DOUBLE_EQ(palette->entranceScale(), 1.0);
    // Only the drawing grows: the panel's place never moves, and its shadow stays.
    EXPECT_EQ(palette->geometry(), laidOut);
    EXPECT_NE(palette->graphicsEffect(), nullptr);
    palette->close();
    QApplication::processEvents();
    runTask(std::move(task));
}

}  // namespace
}  // namespace vantlo
