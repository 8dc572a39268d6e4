/*
 * Drives the small inspector controls with simulated taps and drags and checks what they report
 * and how they look. The controls are controlled widgets: a gesture only calls the callback given
 * at construction, and the displayed value changes when the owner hands it back through a setter.
 * So the tests collect callback arguments in local vectors and compare those separately from the
 * widget's own state. Each control is added to a themed host that is shown and settled first,
 * because positions are computed from real widget sizes.
 */
#include <QLabel>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

using namespace vantlo;
using namespace vantlo::testing;

namespace {

// A host under the theme, for controls that read the palette.
struct Host {
    ThemeScope theme;
    QVBoxLayout* layout;
    // The layout belongs to the theme widget, so the added controls are destroyed with the host
    // and the tests never delete them.
    Host() {
        theme.resize(340, 400);
        layout = new QVBoxLayout(&theme);
    }
    // Returns the control only after the host is shown and settled, so a caller can read its width
    // or tap it at once.
    template <typename W>
    W* add(W* w) {
        layout->addWidget(w);
        theme.show();
        settle();
        return w;
    }
};

TEST(InspectorControls, SliderReportsOnlyWhatTheUserDoes) {
    struct Case {
        const char* what;
        double value;
        double expectedThumbT;  // 0 at min, 1 at max
    };
    // The slider below runs from 1 to 5, so 3.0 lies at (3 - 1) / 4 = 0.5, while -3 and 9 fall
    // outside and are drawn at the ends.
    const Case cases[] = {
        {"below min drawn at the start", -3.0, 0.0},
        {"above max drawn at the end", 9.0, 1.0},
        {"inside", 3.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        std::vector<double> changes;
        int resets = 0;
        auto* slider = host.add(new InspectorSlider(
            QStringLiteral("Zoom level"), 1, 5, [&](double v) { changes.push_back(v); }, [&] { ++resets; }));
        slider->set(c.value, QStringLiteral("x"), false);
        InspectorSliderTrack* track = slider->track();
        const double left = InspectorSliderTrack::kThumbRadius;
        const double usable = track->width() - 2 * left;
        // The thumb's centre travels between one radius from the left edge and one radius from the
        // right, so the usable length is the track width less two radii.
        EXPECT_NEAR(track->xForValue(track->value()), left + c.expectedThumbT * usable, 1e-9);
        EXPECT_EQ(track->value(), c.value) << "the value is kept, not clamped";
        EXPECT_TRUE(changes.empty());
        // Dragging reports every step with doubles, not whole numbers.
        mouseDrag(track, QPointF(left + usable * 0.25, 10), QPointF(left + usable * 0.3, 10), 3);
        // The press and the three moves report once each. A quarter of the way is 1 + 0.25 * 4 =
        // 2.0 and 0.3 of the way is 1 + 0.3 * 4 = 2.2.
        ASSERT_EQ(changes.size(), 4u);
        EXPECT_NEAR(changes.front(), 2.0, 1e-9);
        EXPECT_NEAR(changes.back(), 2.2, 1e-9);
        EXPECT_NE(changes[1], std::round(changes[1]));
        // Reset: dimmed and inert while disabled; one call when enabled.
        InspectorResetButton* reset = slider->resetButton();
        EXPECT_FALSE(reset->resetEnabled());
        tap(&reset->button());
        EXPECT_EQ(resets, 0);
        slider->set(c.value, std::nullopt, true);
        EXPECT_FALSE(slider->valueText().has_value());
        tap(&reset->button());
        EXPECT_EQ(resets, 1);
    }
}

TEST(InspectorControls, ToggleChipsCollapsibleAndOptionRow) {
    Host host;
    // A toggle without a callback cannot be flipped and is dimmed.
    auto* off = host.add(new InspectorToggle(QStringLiteral("Disabled"), QStringLiteral("sub"), InspectorIcon::cursor,
                                             nullptr));
    // The value can still be set from code; only the user's tap is ignored when there is no
    // callback.
    off->setValue(true);
    tap(off->switchWidget());
    EXPECT_TRUE(off->value());
    EXPECT_EQ(off->titleLabel()->palette().color(QPalette::WindowText).alpha(), 97);
    std::vector<bool> flips;
    auto* on = host.add(new InspectorToggle(QStringLiteral("Enabled"), std::nullopt, std::nullopt,
                                            [&](bool v) { flips.push_back(v); }));
    tap(on->switchWidget());
    EXPECT_EQ(flips, std::vector{true});
    EXPECT_FALSE(on->value()) << "the page sets the new value, not the switch";

    // Chip groups: nothing selected for none or an absent value; a press reports its value.
    std::vector<int> picked;
    auto* group = host.add(new InspectorChipGroup<int>(
        {1, 2, 3}, [](const int& v) { return QString::number(v); }, nullptr, std::nullopt,
        [&](const int& v) { picked.push_back(v); }));
    EXPECT_EQ(group->selectedIndex(), -1);
    // 7 is not among the options, so the group falls back to index -1 instead of keeping an
    // earlier choice.
    group->setSelected(7);
    EXPECT_EQ(group->selectedIndex(), -1);
    group->setSelected(2);
    EXPECT_EQ(group->selectedIndex(), 1);
    // Chips are addressed by position, so index 2 is the option with value 3.
    tap(group->chipAt(2));
    EXPECT_EQ(picked, std::vector{3});

    // Chip looks by state, in the fixed accent.
    using inspector::colour;
    EXPECT_EQ(InspectorChip::lookFor(false, true).border, colour(inspector::kGreyBorder));
    EXPECT_EQ(InspectorChip::lookFor(true, false).border, colour(inspector::kAccent));
    EXPECT_EQ(InspectorChip::lookFor(true, false).text, QColor(Qt::white));
    EXPECT_EQ(InspectorChip::lookFor(true, true).fill, colour(inspector::kAccent, 0.15));
    EXPECT_EQ(InspectorChip::lookFor(true, true).text, colour(inspector::kAccent));
    auto* inert = host.add(new InspectorChip(QStringLiteral("Inert"), false, nullptr));
    EXPECT_FALSE(inert->tappable());

    // Collapsible: collapsed at first, header text opens, arrow closes.
    auto* child = new QLabel(QStringLiteral("content"));
    auto* section = host.add(new InspectorCollapsible(QStringLiteral("Advanced"), child));
    EXPECT_FALSE(section->expanded());
    // isHidden looks at the widget's own hidden flag, so the result does not depend on whether the
    // ancestors are on screen.
    EXPECT_TRUE(child->isHidden());
    tap(section->header(), QPoint(10, section->header()->height() / 2));
    EXPECT_TRUE(section->expanded());
    EXPECT_FALSE(child->isHidden());
    EXPECT_EQ(section->arrow()->tooltipText(), QStringLiteral("Collapse"));
    tap(&section->arrow()->button());
    EXPECT_FALSE(section->expanded());
    EXPECT_EQ(section->arrow()->tooltipText(), QStringLiteral("Expand"));

    // Option row: a null caption leaves no caption.
    std::vector<QString> chosen;
    // The caption function returns a text for "a" and nullopt for "b", so one row covers both
    // kinds of tile.
    auto* options = host.add(new InspectorOptionRow<QString>(
        {QStringLiteral("a"), QStringLiteral("b")}, [](const QString&) { return new QWidget(); },
        [](const QString& v) { return v == QStringLiteral("a") ? std::optional<QString>(v) : std::nullopt; },
        QStringLiteral("b"), [&](const QString& v) { chosen.push_back(v); }));
    EXPECT_TRUE(options->tileAt(0)->caption());
    EXPECT_EQ(options->tileAt(1)->caption(), nullptr);
    EXPECT_EQ(options->tileAt(1)->height(), 64);
    EXPECT_TRUE(options->tileAt(1)->selected());
    tap(options->tileAt(0)->square());
    EXPECT_EQ(chosen, std::vector{QStringLiteral("a")});
}

}  // namespace
