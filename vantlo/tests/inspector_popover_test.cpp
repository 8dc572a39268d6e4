/*
 * Tests the inspector's popover menu in two halves: the pure placement arithmetic, and a live menu
 * opened over a small window. Window.open() starts the menu's coroutine and returns the pending
 * task with the widget; a test then sends taps or keys and reads the outcome through result(). A
 * chosen row yields its value, and a dismissal yields nullopt. Blocks that share a Window have to
 * finish their menu before the next one opens.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include <gtest/gtest.h>

#include "inspector_look_rig.h"
#include "vantlo/ui/widgets/inspector/inspector_popover.h"

using namespace vantlo;
using namespace vantlo::testing;

namespace {

// The dividers go to the last rows: with 3 rows and 1 divider, i >= 2 holds for Item 2 alone.
std::vector<InspectorPopoverEntry> entries(int count, int dividers = 0) {
    std::vector<InspectorPopoverEntry> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({QStringLiteral("Item %1").arg(i), false, false, i >= count - dividers});
    }
    return out;
}

TEST(InspectorPopover, PlacementTable) {
    struct Case {
        const char* what;
        QRectF anchor;
        QSizeF overlay;
        int items;
        int dividers;
        bool alignRight;
        bool matchWidth;
        bool upwards;
        double left;
        double top;
        double width;
    };
    // Three rows and one divider estimate 34 * 3 + 1 + 12 = 115.
    const Case cases[] = {
        {"room below: opens down, 6 px under the anchor", {20, 100, 200, 32}, {800, 600}, 3, 1, false, false, false,
         20, 138, 180},
        {"near the bottom with room above: opens up, 6 px above by the estimate", {20, 540, 200, 32}, {800, 600}, 3, 1,
         false, false, true, 20, 540 - 115 - 6, 180},
        {"no room either way: opens down past the bottom", {20, 80, 200, 32}, {800, 140}, 3, 1, false, false, false, 20,
         118, 180},
        {"at the right edge: shifted to end 8 px from it", {700, 100, 90, 32}, {800, 600}, 2, 0, false, false, false,
         800 - 180 - 8, 138, 180},
        {"right-aligned to the anchor", {500, 100, 32, 32}, {800, 600}, 2, 0, true, false, false, 532 - 180, 138, 180},
        {"right-aligned past the left edge: clamped to 8", {0, 100, 32, 32}, {800, 600}, 2, 0, true, false, false, 8,
         138, 180},
        {"wider than the overlay: at x = 8", {10, 100, 32, 32}, {150, 600}, 2, 0, false, false, false, 8, 138, 180},
        {"as wide as the anchor", {12, 10, 300, 32}, {380, 900}, 3, 0, false, true, false, 12, 48, 300},
    };
    // For the first case the anchor ends at 100 + 32 = 132, and 6 px more gives 138. In the
    // second, 572 + 6 + 115 passes 600 while 540 px are free above, so the top is 540 - 115 - 6 =
    // 419. With right alignment at x = 0, 32 - 180 is negative and becomes 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The upward top comes from the estimate of 115, but the scale origin is checked against
        // the real height, 113 for the same three rows and one divider. The two formulas have to
        // be kept apart.
        const auto placed = placeInspectorPopover(c.anchor, c.overlay, entries(c.items, c.dividers), c.alignRight,
                                                  c.matchWidth);
        EXPECT_EQ(placed.upwards, c.upwards);
        EXPECT_DOUBLE_EQ(placed.left, c.left);
        EXPECT_DOUBLE_EQ(placed.top, c.top);
        EXPECT_DOUBLE_EQ(placed.width, c.width);
        // The menu grows from the edge that faces the anchor.
        EXPECT_DOUBLE_EQ(placed.scaleOrigin.y(), c.upwards ? inspectorPopoverHeight(entries(c.items, c.dividers)) : 0);
    }
    // Real height: rows, separators, inner space and border.
    EXPECT_DOUBLE_EQ(inspectorPopoverHeight(entries(3, 1)), 3 * 32 + 5 + 12);
    // Without rows, just the inner space and border remain.
    EXPECT_DOUBLE_EQ(inspectorPopoverHeight({}), 12);
}

struct Window {
    ThemeScope theme;
    QPushButton* anchor;
    QPushButton* other;
    int otherPresses = 0;

    Window() {
        // The motion switch is global, not part of this window, so it is turned off here and has
        // to be turned on again in the destructor.
        setInspectorMotionEnabled(false);
        theme.resize(500, 400);
        anchor = new QPushButton(QStringLiteral("Anchor"), &theme);
        anchor->setGeometry(20, 20, 200, 32);
        other = new QPushButton(QStringLiteral("Other"), &theme);
        other->setGeometry(300, 300, 120, 32);
        // The lambda captures this, so a Window must not be moved once it is built.
        QObject::connect(other, &QPushButton::pressed, [this] { ++otherPresses; });
        theme.show();
        settle();
    }
    // Sets motion to on regardless of its earlier state, so later tests in the same process run
    // with it enabled.
    ~Window() { setInspectorMotionEnabled(true); }

    // Opens a menu and returns its task, with the menu itself.
    std::pair<QCoro::Task<std::optional<QString>>, InspectorPopover*> open(int count) {
        // The first row gets the first flag and the last row the other two, so one menu covers
        // plain and marked rows. A count of 0 yields an empty list.
        std::vector<InspectorPopoverItem<QString>> items;
        for (int i = 0; i < count; ++i) {
            items.push_back({QStringLiteral("v%1").arg(i), QStringLiteral("Item %1").arg(i), i == 0, i == count - 1,
                             i == count - 1});
        }
        // The coroutine runs at the call up to its first wait, so the menu already exists when
        // openMenu() looks for it.
        auto task = showInspectorPopover<QString>(anchor, std::move(items));
        return {std::move(task), openMenu()};
    }
};

// Moves the task out of the caller's variable, so it can be used once per opened menu.
std::optional<QString> result(QCoro::Task<std::optional<QString>>& task) {
    return quorvane::testing::runTask(std::move(task));
}

TEST(InspectorPopover, ChoosingEscapeAndOutsidePresses) {
    Window w;
    {
        // A row tapped: its value, once; a second quick tap while it closes is ignored.
        auto [task, menu] = w.open(3);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->parentWidget(), &w.theme);
        // Tapping a row may delete the menu at once or later. The QPointer turns null in that
        // case, which keeps the second tap from reaching a dead widget.
        QPointer<InspectorPopover> alive(menu);
        menu->tapRow(1);
        if (alive) {
            menu->tapRow(2);
        }
        EXPECT_EQ(result(task), QStringLiteral("v1"));
        settle();
        EXPECT_TRUE(alive.isNull());
    }
    {
        // Escape: none; other keys are passed on and change nothing.
        auto [task, menu] = w.open(3);
        ASSERT_NE(menu, nullptr);
        keyPress(menu, Qt::Key_Down);
        EXPECT_FALSE(menu->closing());
        // Escape is sent to the surrounding widget and not to the menu, so closing must not depend
        // on the menu receiving the key itself.
        keyPress(&w.theme, Qt::Key_Escape);
        EXPECT_EQ(result(task), std::nullopt);
    }
    {
        // A press outside: none, and the control under the pointer still gets the press.
        auto [task, menu] = w.open(2);
        ASSERT_NE(menu, nullptr);
        tap(w.other);
        EXPECT_EQ(result(task), std::nullopt);
        EXPECT_EQ(w.otherPresses, 1);
    }
    {
        // An empty list is an empty frame that can only be dismissed; a press inside the
        // frame but on no row does nothing.
        auto [task, menu] = w.open(0);
        ASSERT_NE(menu, nullptr);
        // The widget is 24 px larger than the visible frame on every side, 48 in total; 24 + 6
        // below is the middle of the 12 px frame.
        EXPECT_EQ(menu->height() - 48, 12);
        tap(menu, QPoint(menu->width() / 2, 24 + 6));
        EXPECT_FALSE(menu->closing());
        keyPress(&w.theme, Qt::Key_Escape);
        EXPECT_EQ(result(task), std::nullopt);
    }
}

TEST(InspectorPopover, ClosingWithItsWindowStillCompletes) {
    auto window = std::make_unique<Window>();
    auto [task, menu] = window->open(2);
    ASSERT_NE(menu, nullptr);
    // Destroys the menu while its task is still pending. The task must then finish with nullopt
    // instead of waiting forever, and menu may not be used from here on.
    window.reset();
    EXPECT_EQ(result(task), std::nullopt);
}

TEST(InspectorPopover, Picture) {
    Window w;
    auto [task, menu] = w.open(4);
    ASSERT_NE(menu, nullptr);
    // Hover the second row so the highlight shows.
    QMouseEvent move(QEvent::MouseMove, menu->rowRect(1).center() + QPointF(24, 24),
                     menu->mapToGlobal(menu->rowRect(1).center() + QPointF(24, 24)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent() delivers synchronously, so the hovered row can be read on the next line. The 24
    // px added to the position turn frame coordinates into widget coordinates.
    QApplication::sendEvent(menu, &move);
    EXPECT_EQ(menu->hoveredIndex(), std::optional<int>(1));
    settle();
    w.theme.grab().save(inspectorOutputDir() + QStringLiteral("/popover.png"));
    // Dismissing the menu lets the task complete before the window goes away.
    keyPress(&w.theme, Qt::Key_Escape);
    EXPECT_EQ(result(task), std::nullopt);
}

}  // namespace
