// Where every child of the editor sits on the 2822 x 1103 panel, in the order the editor's
// resized() applies it. The editor scales each rectangle by one factor (window width / 2822);
// the artwork generator draws the panel around the same rectangles.

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace tavo::editor
{
constexpr int designWidth = 2822;
constexpr int designHeight = 1103;
constexpr double aspectRatio = (double) designWidth / (double) designHeight;
constexpr int minimumWidth = 470;
constexpr int minimumHeight = 183;
constexpr int maximumWidth = designWidth;
constexpr int maximumHeight = designHeight;
constexpr double defaultSizeRatio = 0.4;

enum class Child
{
    driveKnob,
    outPKnob,
    intrimKnob,
    outtrimKnob,
    drymixKnob,
    lpKnob,
    hpKnob,
    agLamp,
    clLamp,
    ovdLamp,
    hpsLamp,
    ultraSwitch,
    presetBox,
    saveButton,
    deleteButton,
    previousPresetButton,
    nextPresetButton,
    powerSwitch,
    leftMeter,
    rightMeter,
    indicatorStrip,
    count
};

struct DesignRect
{
    int x, y, width, height;

    juce::Rectangle<int> toRectangle() const { return {x, y, width, height}; }
};

struct LayoutEntry
{
    Child child;
    DesignRect bounds;
};

// Some rectangles overlap (Save / Delete, Previous / Next, the two meters): there the child the
// editor adds later gets the mouse.
constexpr std::array<LayoutEntry, (size_t) Child::count> layout{{
    {Child::driveKnob, {650, 320, 279, 264}},
    {Child::outPKnob, {1860, 325, 264, 260}},
    {Child::intrimKnob, {2190, 30, 75, 75}},
    {Child::outtrimKnob, {2309, 30, 75, 75}},
    {Child::drymixKnob, {2429, 30, 75, 75}},
    {Child::lpKnob, {2031, 30, 75, 75}},
    {Child::hpKnob, {1919, 30, 75, 75}},
    {Child::agLamp, {1460, 819, 81, 84}},
    {Child::clLamp, {1243, 819, 81, 84}},
    {Child::ovdLamp, {1678, 819, 81, 84}},
    {Child::hpsLamp, {1025, 819, 81, 84}},
    {Child::ultraSwitch, {2380, 791, 99, 101}},
    {Child::presetBox, {964, 4, 510, 120}},
    {Child::saveButton, {1671, 18, 100, 200}},
    {Child::deleteButton, {1756, 18, 100, 200}},
    {Child::previousPresetButton, {1511, 22, 90, 180}},
    {Child::nextPresetButton, {1568, 22, 90, 180}},
    {Child::powerSwitch, {387, 774, 183, 190}},
    {Child::leftMeter, {207, 21, 256, 58}},
    {Child::rightMeter, {207, 57, 256, 58}},
    {Child::indicatorStrip, {1013, 249, 752, 348}},
}};

constexpr DesignRect designBoundsOf (Child child)
{
    for (const auto& entry : layout)
        if (entry.child == child)
            return entry.bounds;
    return {0, 0, 0, 0};
}

inline juce::Rectangle<int> boundsOf (Child child)
{
    return designBoundsOf (child).toRectangle();
}

/** Where the panel sits in a window of any shape: one uniform scale and one origin, used for the
    background and every child alike. A window of the panel's shape (its height within a pixel
    of width / aspect ratio, as the resize rules make it) is filled by the panel scaled by
    width / 2822. Any other shape (a host's own window, a maximised window, a size below the
    limits) gets the largest panel that fits inside it in both directions, centred on whole
    pixels; `fillsWindow` is false then and the margin is the panel's colour.
*/
struct PanelPlacement
{
    float scale = 1.0f;
    juce::Point<int> origin;
    juce::Rectangle<float> area; // the panel in window coordinates: the design size scaled
    bool fillsWindow = true;

    juce::AffineTransform transform() const
    {
        return juce::AffineTransform::scale (scale).translated ((float) origin.x, (float) origin.y);
    }
};

inline bool hasPanelShape (int width, int height)
{
    return std::abs ((double) height - (double) width / aspectRatio) < 1.0;
}

inline PanelPlacement panelPlacementFor (int width, int height)
{
    PanelPlacement p;
    if (width <= 0 || height <= 0)
        return p;
    if (hasPanelShape (width, height))
    {
        p.scale = (float) width / (float) designWidth;
        p.area = {0.0f, 0.0f, (float) width, (float) designHeight * p.scale};
        return p;
    }
    p.scale = std::min ((float) width / (float) designWidth, (float) height / (float) designHeight);
    const float panelWidth = (float) designWidth * p.scale, panelHeight = (float) designHeight * p.scale;
    // Whole pixels, so the panel's pixels land where they do in a window of its own shape.
    // Rounded: a panel within a pixel of the window's width or height starts at 0.
    p.origin = {std::max (0, juce::roundToInt (((float) width - panelWidth) * 0.5f)),
        std::max (0, juce::roundToInt (((float) height - panelHeight) * 0.5f))};
    p.area = {(float) p.origin.x, (float) p.origin.y, panelWidth, panelHeight};
    p.fillsWindow = false;
    return p;
}

/** The window size for a stored "sizeRatio": the width it was stored from (a thousandth of a
    pixel of rounding error is forgiven, so w / 2822 always gives w back) and the height the
    resize rules give that width. So every size the user can choose reopens exactly.
*/
inline juce::Rectangle<int> windowSizeForRatio (double ratio)
{
    const int width = (int) std::floor ((double) designWidth * ratio + 1.0e-3);
    return {0, 0, width, std::max (1, juce::roundToInt ((double) width / aspectRatio))};
}

/** The largest size of the panel's shape, at most `size`, that leaves room for the host's
    window frame and title bar inside a display's work area (an empty area limits nothing).
*/
inline juce::Rectangle<int> sizeFittingWorkArea (juce::Rectangle<int> size, juce::Rectangle<int> workArea)
{
    constexpr int frameWidth = 32, frameHeight = 96;
    if (workArea.isEmpty())
        return size;
    const int maxWidth = std::max (minimumWidth, workArea.getWidth() - frameWidth);
    const int maxHeight = std::max (minimumHeight, workArea.getHeight() - frameHeight);
    if (size.getWidth() <= maxWidth && size.getHeight() <= maxHeight)
        return size;
    // width / aspect ratio stays at or below maxHeight, and so does its rounding; never below
    // the smallest size the resize rules allow.
    const int width = std::max (minimumWidth, std::min (maxWidth, (int) std::floor ((double) maxHeight * aspectRatio)));
    return {0, 0, width, juce::roundToInt ((double) width / aspectRatio)};
}
} // namespace tavo::editor
