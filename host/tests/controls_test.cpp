// Springy buttons, the spinner and the rail indicator on real widgets, with pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "test_support/test_support.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/animated_indicator_bar.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"

namespace vantlo {
namespace {

QString picture(const QString& name) { return quorvane::testing::outputDir() + "/" + name; }

// A dark card to show small controls on, enlarged so that a reader can see them.
void saveEnlarged(ThemeScope& scope, const QString& name, int factor = 4) {
    // grab renders the scope with its children. At the default factor a 172 by 52 card becomes 688
    // by 208.
    const QImage image = scope.grab().toImage();
    image.scaled(image.size() * factor, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(picture(name));
}

// Paints the theme's elevated surface behind the controls, so a translucent plate has a known
// colour beneath it.
class Card : public ThemeScope {
public:
    using ThemeScope::ThemeScope;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qcolor(appPalette().surfaceElevated()));
    }
};

// Advances the springs by fixed steps of a sixtieth of a second instead of waiting: 2 seconds are
// 120 steps, and the result does not depend on the machine's speed.
void settleSprings(SpringHoverButton& b, double seconds) {
    for (int i = 0; i < int(seconds * 60); ++i) {
        b.stepForTesting(1.0 / 60);
    }
}

TEST(SpringHoverButton, EnteringPressingAndLeavingMoveTheSprings) {
    Card card;
    int taps = 0;
    auto* button = new SpringHoverButton([](QPainter&, const QRectF&) {}, [&taps] { ++taps; }, 10, &card);
    button->setGeometry(0, 0, 36, 36);
    std::vector<bool> hovers;
    button->setOnHoverChanged([&hovers](bool h) { hovers.push_back(h); });

    // Near the right edge: the plate starts under the pointer and settles toward it.
    button->pointerEnter(QPointF(36, 18));
    // Plate positions are offsets from the centre. The button is 36 wide, so a pointer at x = 36
    // gives 36 - 18 = 18. The resting target of 2.16 is 0.12 of that offset.
    EXPECT_DOUBLE_EQ(button->plateX().value, 18.0);
    EXPECT_NEAR(button->plateX().target, 2.16, 1e-12);
    EXPECT_NEAR(button->tiltY().target, -kMaxTilt, 1e-12);
    EXPECT_DOUBLE_EQ(button->scaleSpring().value, 0.6);
    // The highest value is recorded during the run, because the overshoot is over once the spring
    // has settled.
    double peak = 0;
    for (int i = 0; i < 60; ++i) {
        button->stepForTesting(1.0 / 60);
        peak = std::max(peak, button->scaleSpring().value);
    }
    EXPECT_GT(peak, 1.0) << "the plate pops with an overshoot";
    // Two more seconds let the springs come to rest before their values are compared with the
    // targets.
    settleSprings(*button, 2);
    EXPECT_NEAR(button->plateX().value, 2.16, 0.01);
    EXPECT_NEAR(button->hoverSpring().value, 1.0, 0.01);

    button->pressBegin();
    EXPECT_DOUBLE_EQ(button->scaleSpring().target, 0.88);
    EXPECT_DOUBLE_EQ(button->pressSpring().target, 1.0);
    // The pointer is still over the button, so releasing returns the scale to its full size.
    button->pressEnd();
    EXPECT_DOUBLE_EQ(button->scaleSpring().target, 1.0);

    // Leaving at the centre slides the plate out upward; a press ending after that shrinks it.
    button->pointerExit(QPointF(18, 18));
    EXPECT_DOUBLE_EQ(button->plateX().target, 0.0);
    // Half the height plus 14, so the target is 32 above the centre.
    EXPECT_DOUBLE_EQ(button->plateY().target, -(18.0 + 14));
    // The same press and release now end at 0.82 instead of 1.0, because the pointer has left.
    button->pressBegin();
    button->pressEnd();
    EXPECT_DOUBLE_EQ(button->scaleSpring().target, 0.82);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    // The targets have just moved and no step has run since, so the springs still have some way to
    // go.
    EXPECT_TRUE(button->ticking());
    settleSprings(*button, 3);
    // pressBegin and pressEnd move the springs without calling the tap callback.
    EXPECT_EQ(taps, 0);
}

TEST(SpringHoverButton, WithoutATapItTakesNoPresses) {
    Card card;
    // A null callback makes the button ignore presses, so both targets must keep the values they
    // had before the event.
    auto* button = new SpringHoverButton([](QPainter&, const QRectF&) {}, nullptr, 10, &card);
    button->setGeometry(0, 0, 40, 40);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(button, &press);
    EXPECT_DOUBLE_EQ(button->pressSpring().target, 0.0);
    EXPECT_DOUBLE_EQ(button->scaleSpring().target, 0.6);
}

TEST(SpringyIconButton, HoveredSelectedAndDisabledWithItsTooltip) {
    Card card;
    // Three slots of 52 with 16 to spare give a width of 172; the buttons start at x = 8, 60 and
    // 112.
    card.resize(3 * 52 + 16, 52);
    int pressed = 0;
    auto* plain = new SpringyIconButton(Glyph::gear, "Menu", [&pressed] { ++pressed; }, &card);
    auto* selected = new SpringyIconButton(Glyph::palette, "Palette", [&pressed] { ++pressed; }, &card);
    auto* disabled = new SpringyIconButton(Glyph::folder, "Open folder", [&pressed] { ++pressed; }, &card);
    selected->setSelected(true);
    disabled->setEnabledState(false);
    plain->move(8, 8);
    selected->move(8 + 52, 8);
    disabled->move(8 + 104, 8);
    card.show();
    plain->button().pointerEnter(QPointF(26, 12));
    settleSprings(plain->button(), 1);
    saveEnlarged(card, "springy-hover.png");
    // The hovered plate is white at 7 % over the card.
    const QImage image = card.grab().toImage();
    // A point in the card's coordinates, 18 across and 33 down from the hovered button's corner.
    // White laid over the surface raises its red value.
    const QColor under = image.pixelColor(8 + 18, 8 + 33);
    const QColor bare = QColor::fromRgba(card.appPalette().surfaceElevated());
    EXPECT_GT(under.red(), bare.red());

    for (SpringyIconButton* b : {plain, disabled}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(18, 18), QPointF(18, 18), Qt::LeftButton, Qt::LeftButton, {});
        // Sent to the inner button, which handles the mouse. Two buttons are clicked and only the
        // enabled one may add to the count.
        QApplication::sendEvent(&b->button(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(18, 18), QPointF(18, 18), Qt::LeftButton, {}, {});
        QApplication::sendEvent(&b->button(), &release);
    }
    EXPECT_EQ(pressed, 1) << "the disabled button ignores the click";

    // The tooltip waits half a second; leaving first shows none, and it is a window of its own.
    disabled->tooltip().scheduleShow();
    EXPECT_TRUE(disabled->tooltip().pending());
    // Cancelling while the delay is still running must leave nothing pending and nothing shown.
    disabled->tooltip().cancel();
    EXPECT_FALSE(disabled->tooltip().pending());
    EXPECT_FALSE(disabled->tooltip().shown());
    // Skips the delay, so the test need not wait. The tooltip must appear for a disabled button
    // too.
    disabled->tooltip().showNow();
    ASSERT_TRUE(disabled->tooltip().shown());
    QWidget* label = disabled->tooltip().label();
    EXPECT_TRUE(label->isWindow());
    const QRect anchor(disabled->mapToGlobal(QPoint(0, 0)), disabled->size());
    // QRect::bottom() is the last row inside the rectangle, so adding 1 reaches the edge and 8 is
    // the gap. An anchor with its top at 100 and a height of 36 has its bottom at 135, which puts
    // the label at 144.
    EXPECT_EQ(label->geometry().top(), anchor.bottom() + 1 + 8);
    // Integer centres are rounded, so widths of different parity can be one pixel apart.
    EXPECT_NEAR(label->geometry().center().x(), anchor.center().x(), 1);
    label->grab().save(picture("springy-tooltip.png"));
    disabled->tooltip().cancel();
    EXPECT_FALSE(disabled->tooltip().shown());
}

TEST(AnimatedIndicatorBar, SlidesOnTheClockAndFadesWhenHidden) {
    auto clock = std::make_shared<testing::FakeUiClock>();
    Card card;
    auto* five = new AnimatedIndicatorBar(0, 5, {}, clock, &card);
    EXPECT_EQ(five->size(), QSize(7, 232));
    five->setSelectedIndex(3);
    // The clock has not moved since the selection changed, so the bar is still at its starting
    // place.
    EXPECT_DOUBLE_EQ(five->currentTop(), 8.0);
    clock->advance(std::chrono::milliseconds(140));
    // Items are 48 apart, so three of them are 144. The halfway point is 8 + 72 = 80, and the bar
    // must already be past it.
    EXPECT_GT(five->currentTop(), 8.0 + 0.5 * 144) << "ease-out: more than half the way at half the time";
    clock->advance(std::chrono::milliseconds(140));
    // After 280 milliseconds in all, the bar rests at 8 + 3 * 48 = 152.
    EXPECT_DOUBLE_EQ(five->currentTop(), 152.0);
    EXPECT_EQ(five->previousIndex(), 0);

    auto* placed = new AnimatedIndicatorBar(2, 5, {}, clock, &card);
    // A bar created with an index starts in its place, 8 + 2 * 48 = 104, without sliding there
    // from the top.
    EXPECT_DOUBLE_EQ(placed->currentTop(), 104.0);
    EXPECT_FALSE(placed->animating());
    // An index of -1 selects nothing, and the bar fades: partly transparent after 100
    // milliseconds, gone after 200.
    placed->setSelectedIndex(-1);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_GT(placed->currentOpacity(), 0.0);
    EXPECT_LT(placed->currentOpacity(), 1.0);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(placed->currentOpacity(), 0.0);
}

TEST(SharedControls, PictureOfSpinnerAndIndicatorRail) {
    auto clock = std::make_shared<testing::FakeUiClock>();
    Card card;
    card.resize(120, 240);
    auto* spinner = new CtaSpinner(16, Qt::white, &card);
    spinner->move(70, 20);
    // Held at a fixed point of its animation, so that the picture is the same on each run.
    spinner->freezeAt(200);
    auto* big = new CtaSpinner(40, QColor(0xFF7C6CFF), &card);
    big->move(70, 60);
    big->freezeAt(330);
    auto* rail = new AnimatedIndicatorBar(1, 5, {}, clock, &card);
    rail->move(8, 4);
    card.show();
    saveEnlarged(card, "spinner-and-indicator.png", 3);
    const QImage image = card.grab().toImage();
    // The rail's indicator for item 1 spans 56..80, in the accent colour.
    EXPECT_EQ(image.pixelColor(8 + 5, 4 + 68).rgb(), QColor::fromRgba(card.appPalette().accent()).rgb());
    // The rail sits at (8, 4), so this samples its row 20, above the indicator's span, where the
    // accent must not appear.
    EXPECT_NE(image.pixelColor(8 + 5, 4 + 20).rgb(), QColor::fromRgba(card.appPalette().accent()).rgb());
}

}  // namespace
}  // namespace vantlo
