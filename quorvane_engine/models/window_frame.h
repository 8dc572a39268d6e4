#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// Space on each side, in pixels of the source video.
struct EdgeInsets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    static constexpr EdgeInsets all(double v) { return {v, v, v, v}; }
    bool operator==(const EdgeInsets&) const = default;
};

// A displacement in pixels.
struct ShadowOffset {
    double dx = 0;
    double dy = 0;
    bool operator==(const ShadowOffset&) const = default;
};

// Everything around the recorded video in the output: canvas padding, the card behind the
// video (corners, shadow, fill, border, inset ring), the wallpaper or solid colour and its
// blur, and an optional device frame.
class WindowFrame {
public:
    // Field values; the defaults are those of the default frame.
    struct Fields {
        std::string name = "Rounded";
        EdgeInsets padding = EdgeInsets::all(200);
        double cornerRadius = 16;
        double shadowBlur = 80;
        ShadowOffset shadowOffset{0, 28};
        std::uint32_t shadowColor = 0x99000000;
        std::optional<std::uint32_t> backgroundColor;
        double borderWidth = 0;
        std::optional<std::uint32_t> borderColor;
        std::optional<std::uint32_t> solidColor;
        std::optional<std::string> wallpaperCategory = std::string("macOS");
        int wallpaperIndex = 0;
        double backgroundBlur = 0;
        double inset = 20;
        std::optional<std::string> deviceFrameId;
        std::optional<std::string> deviceFrameColor;
        bool deviceFrameAdjustSize = true;
    };

    // The shadow, card fill and border are fixed per frame; the category can be replaced
    // but not removed. clearSolidColor and clearDeviceFrame win over given values.
    struct Changes {
        std::optional<std::string> name;
        std::optional<EdgeInsets> padding;
        std::optional<double> cornerRadius;
        std::optional<std::uint32_t> solidColor;
        std::optional<std::string> wallpaperCategory;
        std::optional<int> wallpaperIndex;
        std::optional<double> backgroundBlur;
        std::optional<double> inset;
        std::optional<std::string> deviceFrameId;
        std::optional<std::string> deviceFrameColor;
        std::optional<bool> deviceFrameAdjustSize;
        bool clearSolidColor = false;
        bool clearDeviceFrame = false;
    };

    // Names with a meaning elsewhere: the painter draws no card for "None", and every
    // edit made in the inspector renames the frame "Custom".
    static constexpr const char* customName = "Custom";
    static constexpr const char* noneName = "None";

    // The default frame ("Rounded").
    WindowFrame();
    explicit WindowFrame(Fields fields);
    static WindowFrame defaults() { return WindowFrame(); }

    WindowFrame copyWith(const Changes& changes) const;

    // The seventeen keys in field order; absent values written as null.
    Json toJson() const;
    // Throws FormatException when a required key is missing or any key has the wrong type;
    // no value is clamped. "Radial" reads as "Abstract"; a category that is no string is none.
    static WindowFrame fromJson(const Json& json);

    // Debug form: the first nine fields.
    std::string toString() const;

    const std::string& name() const { return f_.name; }
    const EdgeInsets& padding() const { return f_.padding; }
    double cornerRadius() const { return f_.cornerRadius; }
    double shadowBlur() const { return f_.shadowBlur; }
    const ShadowOffset& shadowOffset() const { return f_.shadowOffset; }
    std::uint32_t shadowColor() const { return f_.shadowColor; }
    const std::optional<std::uint32_t>& backgroundColor() const { return f_.backgroundColor; }
    double borderWidth() const { return f_.borderWidth; }
    const std::optional<std::uint32_t>& borderColor() const { return f_.borderColor; }
    const std::optional<std::uint32_t>& solidColor() const { return f_.solidColor; }
    const std::optional<std::string>& wallpaperCategory() const { return f_.wallpaperCategory; }
    int wallpaperIndex() const { return f_.wallpaperIndex; }
    double backgroundBlur() const { return f_.backgroundBlur; }
    double inset() const { return f_.inset; }
    const std::optional<std::string>& deviceFrameId() const { return f_.deviceFrameId; }
    const std::optional<std::string>& deviceFrameColor() const { return f_.deviceFrameColor; }
    bool deviceFrameAdjustSize() const { return f_.deviceFrameAdjustSize; }

    bool operator==(const WindowFrame& other) const;

private:
    Fields f_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::EdgeInsets> {
    std::size_t operator()(const quorvane::EdgeInsets& e) const noexcept;
};

template <>
struct std::hash<quorvane::WindowFrame> {
    std::size_t operator()(const quorvane::WindowFrame& f) const noexcept;
};
