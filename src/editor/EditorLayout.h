// Where every child of the editor sits on the 2822 x 1103 panel, in the order the editor's
// resized() applies it. The editor scales each rectangle by one factor (window width / 2822);
// the artwork generator draws the panel around the same rectangles.

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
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
} // namespace tavo::editor
