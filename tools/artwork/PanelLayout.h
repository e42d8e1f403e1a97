// The artwork takes every position from the editor's own layout table, so the panel is drawn
// around the rectangles the editor really uses.

#pragma once

#include "editor/EditorLayout.h"

namespace tavo::artwork
{
using tavo::editor::boundsOf;
using tavo::editor::Child;

constexpr int panelWidth = tavo::editor::designWidth;
constexpr int panelHeight = tavo::editor::designHeight;

// The image buttons draw their icon into the upper half of their area only.
inline juce::Rectangle<int> iconAreaOf (Child button)
{
    auto bounds = boundsOf (button);
    return bounds.withHeight (bounds.getHeight() / 2);
}
} // namespace tavo::artwork
