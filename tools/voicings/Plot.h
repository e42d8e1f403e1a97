#pragma once

// Line charts drawn off-screen with JUCE's software renderer and written as PNG; no display
// is needed. Tools only (allocates, uses fonts through fontconfig).

#include <cstdint>
#include <string>
#include <vector>

namespace tavo::voicings
{
struct PlotSeries
{
    std::vector<double> x, y;
    std::uint32_t argb = 0xff1f77b4;
    std::string label;
    float thickness = 1.5f;
    bool dashed = false;
};

struct PlotPanel
{
    std::string title, xLabel, yLabel;
    double xMin = 0.0, xMax = 0.0, yMin = 0.0, yMax = 0.0; // equal bounds: fitted to the data
    std::vector<PlotSeries> series;
};

// Draws the panels in a grid of `columns` and writes the image to `path` (folders must exist).
// Returns false when the file cannot be written.
bool writePlotPng (const std::vector<PlotPanel>& panels, int columns, int panelWidth, int panelHeight, const std::string& path);

constexpr std::uint32_t referenceColour = 0xff202020;
constexpr std::uint32_t networkColour = 0xffd62728;
constexpr std::uint32_t inputColour = 0xff9aa9c0;

} // namespace tavo::voicings
