// The plug-in's artwork, drawn procedurally: every film strip, two-state image and the panel
// background, plus a mock-up of the assembled panel.

#pragma once

#include "PngEncoder.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tavo::artwork
{
struct Asset
{
    juce::String fileName;
    int frameCount = 1;
    PngFormat format = PngFormat::rgba;
    juce::Image image;
};

// Pointer angle of the large knobs in degrees clockwise from the top: -135 in frame 0, 0 in
// frame 32, +135 in frame 63.
float largeKnobAngle (int frame);

// Draws every image; `typeface` is the preset font, which also letters the panel.
std::vector<Asset> drawAssets (juce::Typeface::Ptr typeface);

// The panel as the editor shows it at design size, with the controls at example positions,
// with the preset box showing a name, scaled to `width` pixels.
juce::Image composePreview (const std::vector<Asset>& assets, juce::Typeface::Ptr typeface, int width);
} // namespace tavo::artwork
