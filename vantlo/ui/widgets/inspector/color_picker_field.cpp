/*
 * Lets the user choose an opaque colour by square, hue bar, preset or hex text. ColorPickerField
 * holds the colour as hue, saturation and value; the small widgets keep no colour state of their
 * own but read the field when painting and send picks back to it. Every pick ends in emitColor(),
 * which stores the colour, updates the text, repaints the parts and then calls onChanged_.
 * setColor() is the way in for the owner and does not call back. Positions are computed by hand in
 * layoutParts(), whose steps heightForWidth() must match.
 */
#include "vantlo/ui/widgets/inspector/color_picker_field.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;

namespace {

constexpr int kGap = 12;
constexpr int kHueHeight = 14;
constexpr int kRowHeight = 32;
constexpr int kPresetSize = 28;
constexpr int kPresetGap = 8;
constexpr double kThumb = 14;

// Rounds to the nearest step after clamping, so 0.5 becomes 128, and tiny overshoots from the
// arithmetic cannot spill into the next channel.
int channel(double unit) { return int(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

std::uint32_t pureHue(double hue) { return HsvColor{hue, 1, 1}.toArgb(); }

void paintThumb(QPainter& p, const QRectF& box) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawEllipse(box.translated(0, 1).adjusted(-1, -1, 1, 1));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    // Drawn 1 inside the box, so the 2 wide ring ends at the box's edge.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
}

// A row of n needs n sizes but n - 1 gaps, hence the gap added to the width: 282 gives 290 / 36 =
// 8, which takes up 280. The minimum of 1 protects the divisions by this number in presetsHeight()
// and layoutParts().
int presetsPerRow(int width) { return std::max(1, (width + kPresetGap) / (kPresetSize + kPresetGap)); }

int presetsHeight(int width) {
    const int perRow = presetsPerRow(width);
    // Rounds up to whole rows: ten presets at 8 per row make 17 / 8 = 2 rows, 2 * 28 + 8 = 64
    // high.
    const int rows = (int(kColorPickerPresets.size()) + perRow - 1) / perRow;
    return rows * kPresetSize + (rows - 1) * kPresetGap;
}

int squareHeight(int width) { return int(std::lround(width / 1.7)); }

// The saturation/value square.
class SvSquare : public QWidget {
public:
    SvSquare(ColorPickerField* field, QWidget* parent) : QWidget(parent), field_(field) {
        setObjectName(QStringLiteral("sv-square"));
        setCursor(Qt::CrossCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        p.setClipPath(clip);
        // Two layers make up the square: white to the pure hue from left to right is saturation,
        // and clear to black from top to bottom is value. Together they show the colour that
        // pickInSquare() picks at each point.
        QLinearGradient across(box.topLeft(), box.topRight());
        across.setColorAt(0, Qt::white);
        across.setColorAt(1, QColor::fromRgba(pureHue(field_->hsv().hue)));
        p.fillRect(box, across);
        QLinearGradient down(box.topLeft(), box.bottomLeft());
        down.setColorAt(0, QColor(0, 0, 0, 0));
        down.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(box, down);
        // Value runs upwards, so 1 is at the top. The thumb is centred on the exact spot and may
        // reach over the edge, where the clip path cuts it off.
        const QPointF centre(field_->hsv().saturation * box.width(), (1 - field_->hsv().value) * box.height());
        paintThumb(p, QRectF(centre.x() - kThumb / 2, centre.y() - kThumb / 2, kThumb, kThumb));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            field_->pickInSquare(e->position());
        }
    }
    // The widget keeps getting moves after the pointer leaves it with the button down;
    // pickInSquare() clamps such positions to the edge.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) {
            field_->pickInSquare(e->position());
        }
    }

private:
    ColorPickerField* field_;
};

// The hue bar.
class HueBar : public QWidget {
public:
    HueBar(ColorPickerField* field, QWidget* parent) : QWidget(parent), field_(field) {
        setObjectName(QStringLiteral("hue-slider"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QLinearGradient g(box.topLeft(), box.topRight());
        const std::uint32_t stops[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF,
                                       0xFF0000FF, 0xFFFF00FF, 0xFFFF0000};
        // The seven stops lie 60 degrees apart, with red at both ends because hue 0 and 360 are
        // the same colour.
        for (int i = 0; i < 7; ++i) {
            g.setColorAt(i / 6.0, QColor::fromRgba(stops[i]));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(box, 7, 7);
        // Here the whole thumb is kept inside the bar: at hue 0 the left edge would be -7 and
        // becomes 0. The inner max keeps the clamp's bounds in order when the bar is narrower than
        // the thumb.
        const double left = std::clamp(field_->hsv().hue / 360 * box.width() - kThumb / 2, 0.0,
                                       std::max(0.0, box.width() - kThumb));
        paintThumb(p, QRectF(left, 0, kThumb, kThumb));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            field_->pickOnHueBar(e->position().x());
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) {
            field_->pickOnHueBar(e->position().x());
        }
    }

private:
    ColorPickerField* field_;
};

class Swatch : public QWidget {
public:
    Swatch(ColorPickerField* field, QWidget* parent) : QWidget(parent), field_(field) {
        setFixedSize(kRowHeight, kRowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour(kGreyBorder), 1));
        p.setBrush(QColor::fromRgba(field_->color()));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    ColorPickerField* field_;
};

class PresetSwatch : public QWidget {
public:
    PresetSwatch(std::uint32_t argb, ColorPickerField* field, QWidget* parent)
        : QWidget(parent), argb_(argb), field_(field) {
        setObjectName(QStringLiteral("preset-%1").arg(argb));
        setFixedSize(kPresetSize, kPresetSize);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(formatHexColor(argb));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = field_->color() == argb_;
        const double w = selected ? 2 : 1;
        p.setPen(QPen(selected ? colour(kAccent) : colour(kGreyBorder), w));
        p.setBrush(QColor::fromRgba(argb_));
        // The inset is half the pen's width, so the thin and the thick border both end at the
        // widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 7, 7);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Picks on release, and only with the pointer still inside, so sliding off before letting
        // go cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            field_->pickPreset(argb_);
        }
    }

private:
    std::uint32_t argb_;
    ColorPickerField* field_;
};

}  // namespace

// The alpha byte is dropped. As an example, 0xFFFF8000 has red as maximum and a delta of 1, so the
// hue is 60 * 0.502 = 30.1, with saturation and value 1.
HsvColor HsvColor::fromArgb(std::uint32_t argb) {
    const double r = ((argb >> 16) & 0xFF) / 255.0;
    const double g = ((argb >> 8) & 0xFF) / 255.0;
    const double b = (argb & 0xFF) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0;
    // Greys have no spread between the channels; they keep hue 0, and the division by delta is
    // avoided.
    if (delta > 0) {
        if (max == r) {
            hue = 60 * std::fmod((g - b) / delta, 6.0);
        } else if (max == g) {
            hue = 60 * ((b - r) / delta + 2);
        } else {
            hue = 60 * ((r - g) / delta + 4);
        }
        // With red as maximum and more blue than green the result is negative: 0xFFFF0080 gives
        // -30.1, which becomes 329.9.
        if (hue < 0) {
            hue += 360;
        }
    }
    return HsvColor{hue, max > 0 ? delta / max : 0.0, max};
}

std::uint32_t HsvColor::toArgb() const {
    // Hue 360, which the right end of the hue bar yields, wraps to 0 and so falls into the first
    // sector, not past the last.
    const double h = std::fmod(std::clamp(hue, 0.0, 360.0), 360.0);
    const double s = std::clamp(saturation, 0.0, 1.0);
    const double v = std::clamp(value, 0.0, 1.0);
    const double c = v * s;
    // c is the strongest channel before lifting, x the middle one, and m is added to all three to
    // reach the value. Hue 30 at full saturation and value gives c = 1, x = 0.5 and m = 0, thus
    // 255, 128, 0.
    const double x = c * (1 - std::abs(std::fmod(h / 60, 2.0) - 1));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    if (h < 60) {
        r = c, g = x;
    } else if (h < 120) {
        r = x, g = c;
    } else if (h < 180) {
        g = c, b = x;
    } else if (h < 240) {
        g = x, b = c;
    } else if (h < 300) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    return 0xFF000000u | std::uint32_t(channel(r + m)) << 16 | std::uint32_t(channel(g + m)) << 8 |
           std::uint32_t(channel(b + m));
}

QString formatHexColor(std::uint32_t argb) {
    // The alpha is masked off and the number padded to six digits, so 0xFF00000A becomes #00000A.
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// Takes exactly six hex digits with an optional # in front and blanks around them; the short form
// #abc is refused. The result is given full alpha.
std::optional<std::uint32_t> parseHexColor(const QString& text) {
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('#'))) {
        s.remove(0, 1);
    }
    if (s.size() != 6) {
        return std::nullopt;
    }
    for (const QChar c : s) {
        // toLatin1() narrows the character to one byte, so the test on the code point keeps the
        // check to ASCII. The cast matters because isxdigit() is undefined for negative values.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const std::uint32_t rgb = s.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return 0xFF000000u | rgb;
}

ColorPickerField::ColorPickerField(std::uint32_t color, std::function<void(std::uint32_t)> onChanged, QWidget* parent)
    : QWidget(parent), hsv_(HsvColor::fromArgb(color)), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("colorPickerField"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a surrounding layout ask heightForWidth(), as the square and the number of preset rows
    // depend on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    square_ = new SvSquare(this, this);
    hueBar_ = new HueBar(this, this);
    swatch_ = new Swatch(this, this);
    hex_ = new QLineEdit(formatHexColor(color), this);
    hex_->setObjectName(QStringLiteral("hex-field"));
    hex_->setFont(textFont(13));
    hex_->setFixedHeight(kRowHeight);
    hex_->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; background: #22222F; border: 1px solid #35354A; border-radius: 8px; "
        "padding: 0 8px; } QLineEdit:focus { border: 1px solid #6C63FF; }"));
    // The text takes effect on Enter; typing alone changes nothing in hsv_.
    connect(hex_, &QLineEdit::returnPressed, this, &ColorPickerField::submitHex);
    for (const std::uint32_t preset : kColorPickerPresets) {
        presets_.push_back(new PresetSwatch(preset, this, this));
    }
    // Has to come last, since layoutParts() uses the child widgets created above.
    layoutParts(width());
}

int ColorPickerField::heightForWidth(int width) const {
    // For a width of 282 the parts above the presets take 166 + 12 + 14 + 12 + 32 + 12 = 248. A
    // change to the stacking in layoutParts() needs the same change here.
    return squareHeight(width) + kGap + kHueHeight + kGap + kRowHeight + kGap + presetsHeight(width);
}

QSize ColorPickerField::sizeHint() const { return {282, heightForWidth(282)}; }
QSize ColorPickerField::minimumSizeHint() const { return {160, heightForWidth(160)}; }

void ColorPickerField::resizeEvent(QResizeEvent*) { layoutParts(width()); }

void ColorPickerField::layoutParts(int width) {
    int y = 0;
    square_->setGeometry(0, y, width, squareHeight(width));
    y += squareHeight(width) + kGap;
    hueBar_->setGeometry(0, y, width, kHueHeight);
    y += kHueHeight + kGap;
    swatch_->move(0, y);
    hex_->setGeometry(kRowHeight + 10, y, std::max(0, width - kRowHeight - 10), kRowHeight);
    y += kRowHeight + kGap;
    const int perRow = presetsPerRow(width);
    for (int i = 0; i < int(presets_.size()); ++i) {
        // Index 9 at 8 per row is column 1 of row 1, so it goes 36 to the right and 36 down from
        // the first swatch.
        presets_[std::size_t(i)]->move((i % perRow) * (kPresetSize + kPresetGap),
                                       y + (i / perRow) * (kPresetSize + kPresetGap));
    }
}

void ColorPickerField::setColor(std::uint32_t color) {
    // Returning early protects what RGB cannot carry. If a drag reaches black and the owner passes
    // that black back, converting it again would reset hue and saturation to 0 and make the thumbs
    // jump.
    if ((color | 0xFF000000u) == hsv_.toArgb()) {
        return;
    }
    hsv_ = HsvColor::fromArgb(color);
    hex_->setText(formatHexColor(color));
    refreshParts();
}

void ColorPickerField::refreshParts() {
    square_->update();
    hueBar_->update();
    swatch_->update();
    for (QWidget* preset : presets_) {
        preset->update();
    }
}

// Reports every pick, even if the resulting colour is unchanged, as when the hue is moved while
// the value is 0.
void ColorPickerField::emitColor(const HsvColor& next) {
    hsv_ = next;
    const std::uint32_t c = hsv_.toArgb();
    hex_->setText(formatHexColor(c));
    refreshParts();
    if (onChanged_) {
        // Calls a copy, so the function stays alive if the callback replaces onChanged_ or deletes
        // this field. For the same reason the call comes last, after the field's own state is up
        // to date.
        auto changed = onChanged_;
        changed(c);
    }
}

void ColorPickerField::pickInSquare(QPointF pos) {
    // The minimum of 1 avoids dividing by zero on a square without size. In a 200 x 100 square the
    // position (50, 20) gives saturation 0.25 and value 0.8, while the hue stays as it was.
    const double w = std::max(1, square_->width());
    const double h = std::max(1, square_->height());
    emitColor({hsv_.hue, std::clamp(pos.x() / w, 0.0, 1.0), std::clamp(1 - pos.y() / h, 0.0, 1.0)});
}

void ColorPickerField::pickOnHueBar(double x) {
    const double w = std::max(1, hueBar_->width());
    // Saturation and value are kept, so on a grey the thumb moves along the bar although the
    // colour stays the same.
    emitColor({std::clamp(x / w, 0.0, 1.0) * 360, hsv_.saturation, hsv_.value});
}

void ColorPickerField::pickPreset(std::uint32_t argb) { emitColor(HsvColor::fromArgb(argb)); }

void ColorPickerField::submitHex() {
    // Text that does not parse is left standing and the colour stays. Valid text is rewritten in
    // the standard form by emitColor(), so ff8800 turns into #FF8800.
    if (const auto parsed = parseHexColor(hex_->text())) {
        emitColor(HsvColor::fromArgb(*parsed));
    }
}

}  // namespace vantlo
