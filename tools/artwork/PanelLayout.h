// Where every child of the editor sits on the 2822 x 1103 panel. The background and the preview
// take all their positions from this one table, so the artwork follows the editor's layout.

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace tavo::artwork
{
constexpr int panelWidth = 2822;
constexpr int panelHeight = 1103;

enum class Child
{
    driveKnob,
    outputKnob,
    inputTrimKnob,
    outputTrimKnob,
    dryMixKnob,
    lowPassKnob,
    highPassKnob,
    autoGainLamp,
    compLimitLamp,
    overdriveLamp,
    sideChainLamp,
    ultraSwitch,
    presetBox,
    saveButton,
    deleteButton,
    previousButton,
    nextButton,
    powerSwitch,
    leftMeter,
    rightMeter,
    indicator,
    count
};

struct LayoutEntry
{
    Child child;
    juce::Rectangle<int> bounds;
};

inline const std::array<LayoutEntry, (size_t) Child::count> panelLayout{{
    {Child::driveKnob, {650, 320, 279, 264}},
    {Child::outputKnob, {1860, 325, 264, 260}},
    {Child::inputTrimKnob, {2190, 30, 75, 75}},
    {Child::outputTrimKnob, {2309, 30, 75, 75}},
    {Child::dryMixKnob, {2429, 30, 75, 75}},
    {Child::lowPassKnob, {2031, 30, 75, 75}},
    {Child::highPassKnob, {1919, 30, 75, 75}},
    {Child::autoGainLamp, {1460, 819, 81, 84}},
    {Child::compLimitLamp, {1243, 819, 81, 84}},
    {Child::overdriveLamp, {1678, 819, 81, 84}},
    {Child::sideChainLamp, {1025, 819, 81, 84}},
    {Child::ultraSwitch, {2380, 791, 99, 101}},
    {Child::presetBox, {964, 4, 510, 120}},
    {Child::saveButton, {1671, 18, 100, 200}},
    {Child::deleteButton, {1756, 18, 100, 200}},
    {Child::previousButton, {1511, 22, 90, 180}},
    {Child::nextButton, {1568, 22, 90, 180}},
    {Child::powerSwitch, {387, 774, 183, 190}},
    {Child::leftMeter, {207, 21, 256, 58}},
    {Child::rightMeter, {207, 57, 256, 58}},
    {Child::indicator, {1013, 249, 752, 348}},
}};

inline juce::Rectangle<int> boundsOf (Child child)
{
    for (auto& entry : panelLayout)
        if (entry.child == child)
            return entry.bounds;
    jassertfalse;
    return {};
}

// The image buttons draw their icon into the upper half of their area only.
inline juce::Rectangle<int> iconAreaOf (Child button)
{
    auto bounds = boundsOf (button);
    return bounds.withHeight (bounds.getHeight() / 2);
}
} // namespace tavo::artwork
