#include <QLineEdit>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "vantlo/ui/widgets/inspector/color_picker_field.h"

using namespace vantlo;
using namespace vantlo::testing;

namespace {

TEST(ColorPicker, ParseAndFormatHex) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> colour;
    } cases[] = {
        {" #ff375f ", 0xFFFF375F}, {"ff375f", 0xFFFF375F}, {"#FF375F", 0xFFFF375F}, {"#000000", 0xFF000000},
        {"#ff375", std::nullopt},  {"ff375f00", std::nullopt}, {"#ff37g5", std::nullopt}, {"##ff375f", std::nullopt},
        {"", std::nullopt},        {"#ff 75f", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHexColor(QString::fromLatin1(c.text)), c.colour);
    }
    EXPECT_EQ(formatHexColor(0xFFFFFFFF), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(formatHexColor(0x80FF375F), QStringLiteral("#FF375F"));
    EXPECT_EQ(formatHexColor(0xFF0A0B0C), QStringLiteral("#0A0B0C"));
}

struct Picker {
    ThemeScope theme;
    ColorPickerField* field;
    std::vector<std::uint32_t> reported;

    explicit Picker(std::uint32_t colour) {
        theme.resize(282, 400);
        field = new ColorPickerField(colour, [this](std::uint32_t c) { reported.push_back(c); }, &theme);
        field->setGeometry(0, 0, 282, field->heightForWidth(282));
        theme.show();
        settle();
    }
    QWidget* preset(std::uint32_t argb) const {
        return field->findChild<QWidget*>(QStringLiteral("preset-%1").arg(argb));
    }
};

TEST(ColorPicker, BlackAndBackKeepsHueAndTheOwnersEchoDoesNotReset) {
    Picker p(0xFFFF375F);
    const double hue = p.field->hsv().hue;
    QWidget* square = p.field->square();
    EXPECT_EQ(square->objectName(), QStringLiteral("sv-square"));
    EXPECT_EQ(square->height(), int(std::lround(282 / 1.7)));
    const double x = 200;
    const double saturation = x / square->width();

    // Down to black: the owner stores black and hands it back.
    mouseDrag(square, QPointF(x, 10), QPointF(x, square->height()), 3);
    ASSERT_FALSE(p.reported.empty());
    EXPECT_EQ(p.reported.back(), 0xFF000000u);
    p.field->setColor(p.reported.back());
    EXPECT_DOUBLE_EQ(p.field->hsv().hue, hue);
    EXPECT_DOUBLE_EQ(p.field->hsv().saturation, saturation);

    // Back up: the same hue and saturation again.
    mouseDrag(square, QPointF(x, square->height()), QPointF(x, 0), 2);
    EXPECT_EQ(p.reported.back(), (HsvColor{hue, saturation, 1.0}.toArgb()));
    EXPECT_EQ(p.field->hexField()->text(), formatHexColor(p.reported.back()));

    // A different colour from the owner resets the picker, hue and text.
    p.field->setColor(0xFF34C759);
    EXPECT_NEAR(p.field->hsv().hue, HsvColor::fromArgb(0xFF34C759).hue, 1e-9);
    EXPECT_EQ(p.field->hexField()->text(), QStringLiteral("#34C759"));
}

TEST(ColorPicker, DragsClampAndEveryStepReports) {
    Picker p(0xFF6C63FF);
    QWidget* square = p.field->square();
    // A drag that leaves the square at the top left keeps reporting, held at its edges.
    mouseDrag(square, QPointF(100, 60), QPointF(-80, -40), 4);
    EXPECT_EQ(p.reported.size(), 5u);
    EXPECT_DOUBLE_EQ(p.field->hsv().saturation, 0);
    EXPECT_DOUBLE_EQ(p.field->hsv().value, 1);
    EXPECT_EQ(p.reported.back(), 0xFFFFFFFFu);
    // And past the bottom right.
    mouseDrag(square, QPointF(100, 60), QPointF(square->width() + 50, square->height() + 50), 1);
    EXPECT_DOUBLE_EQ(p.field->hsv().saturation, 1);
    EXPECT_DOUBLE_EQ(p.field->hsv().value, 0);

    // The hue bar: hue follows x, clamped; saturation and value stay.
    Picker q(0xFFFF0000);
    QWidget* bar = q.field->hueBar();
    EXPECT_EQ(bar->objectName(), QStringLiteral("hue-slider"));
    mouseDrag(bar, QPointF(0, 7), QPointF(bar->width() / 3.0, 7), 1);
    EXPECT_NEAR(q.field->hsv().hue, 120, 1e-9);
    EXPECT_EQ(q.reported.back(), 0xFF00FF00u);
    mouseDrag(bar, QPointF(10, 7), QPointF(bar->width() * 2.0, 7), 1);
    EXPECT_DOUBLE_EQ(q.field->hsv().hue, 360);
    EXPECT_EQ(q.reported.back(), 0xFFFF0000u);
}

TEST(ColorPicker, PresetsAndHexField) {
    Picker p(0xFF1A1A26);
    ASSERT_EQ(p.field->presets().size(), 12u);
    // Choosing white: reported, the field reads #FFFFFF, and the white preset is the one
    // drawn with the accent border.
    tap(p.preset(0xFFFFFFFF));
    EXPECT_EQ(p.reported, std::vector<std::uint32_t>{0xFFFFFFFF});
    EXPECT_EQ(p.field->hexField()->text(), QStringLiteral("#FFFFFF"));
    const QImage white = p.preset(0xFFFFFFFF)->grab().toImage();
    const QImage grey = p.preset(0xFF9AA3B2)->grab().toImage();
    EXPECT_EQ(white.pixel(14, 0), QColor::fromRgba(0xFF6C63FF).rgb());
    EXPECT_NE(grey.pixel(14, 0), QColor::fromRgba(0xFF6C63FF).rgb());

    // A valid entry is reported and shown canonically; an invalid one stays as typed.
    p.field->hexField()->setText(QStringLiteral("ff375f"));
    keyPress(p.field->hexField(), Qt::Key_Return);
    EXPECT_EQ(p.reported.back(), 0xFFFF375Fu);
    EXPECT_EQ(p.field->hexField()->text(), QStringLiteral("#FF375F"));
    p.field->hexField()->setText(QStringLiteral("#12345"));
    keyPress(p.field->hexField(), Qt::Key_Return);
    EXPECT_EQ(p.reported.size(), 2u);
    EXPECT_EQ(p.field->hexField()->text(), QStringLiteral("#12345"));

    p.theme.grab().save(inspectorOutputDir() + QStringLiteral("/color_picker.png"));
}

}  // namespace
