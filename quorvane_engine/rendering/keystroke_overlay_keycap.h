#pragma once

#include <cstdint>
#include <string>

#include <QPainter>
#include <QSizeF>

namespace quorvane {

// One key cap of the keystroke overlay: the key label, "  ×N" after it when the key was
// pressed N > 1 times in a row, all sized by the label scale.
class KeystrokeKeycap {
public:
    static constexpr std::uint32_t fillColor = 0xF014141C;
    static constexpr std::uint32_t borderColor = 0xB36A6EA0;
    static constexpr std::uint32_t textColor = 0xFFFFFFFF;
    static constexpr std::uint32_t shadowColor = 0x59000000;

    KeystrokeKeycap(std::string label, int count, double labelScale);

    const std::string& label() const { return label_; }
    int count() const { return count_; }
    double labelScale() const { return labelScale_; }

    // The text drawn after the label, empty for a single press.
    QString countText() const;
    // The box's size (the shadow falls outside it).
    QSizeF size() const { return size_; }

    // Draws the cap with its box's top-left corner at `topLeft`.
    void paint(QPainter& painter, QPointF topLeft) const;

    bool operator==(const KeystrokeKeycap& other) const {
        return label_ == other.label_ && count_ == other.count_ && labelScale_ == other.labelScale_;
    }

private:
    std::string label_;
    int count_;
    double labelScale_;
    double labelWidth_ = 0.0;
    double countWidth_ = 0.0;
    QSizeF size_;
};

}  // namespace quorvane
