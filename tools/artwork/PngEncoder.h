// A small PNG writer with control over the pixel format, which juce::PNGImageFormat does not give
// (it always writes 8-bit RGB or RGBA): opaque RGB, RGBA, and palette images of 4 or 8 bits with a
// transparency table. Every row gets the filter with the smallest sum of absolute residuals, the
// usual libpng heuristic, and the stream is deflated at level 9, so the same image always gives
// the same bytes.

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavo::artwork
{
enum class PngFormat
{
    rgb,      // 8-bit RGB, no alpha: the image must be opaque
    rgba,     // 8-bit RGBA
    indexed8, // up to 256 palette entries with alpha
    indexed4  // up to 16 palette entries with alpha
};

const char* describe (PngFormat format);

// Encodes the image (any juce pixel format; ARGB is un-premultiplied on the way). Palette formats
// quantise colours that do not fit the palette to their nearest entries (see PngEncoder.cpp).
juce::MemoryBlock encodePng (const juce::Image& image, PngFormat format);
} // namespace tavo::artwork
