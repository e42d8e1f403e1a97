/*
 * Draws line charts in a grid of panels and saves the picture as a PNG file. writePlotPng makes
 * the image, gives each panel a cell and encodes the result once drawing is done. Within a cell,
 * drawPanel first settles the axis ranges through fitBounds, because the mapping from data to
 * pixels depends on them, then paints grid, curves and legend in that order so later parts cover
 * earlier ones. Panels share nothing but the image.
 */
#include "Plot.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace tavo::voicings
{
namespace
{
    // A step of 1, 2 or 5 times a power of ten giving about `target` grid lines.
    double niceStep (double range, int target)
    {
        // The range must be above zero for the logarithm. A range of 70 with target 6 gives raw
        // 11.67 and power 10; 1 x 10 is too small, so the step is 20.
        const double raw = range / std::max (1, target);
        const double power = std::pow (10.0, std::floor (std::log10 (raw)));
        for (double m : {1.0, 2.0, 5.0, 10.0})
            if (m * power >= raw)
                return m * power;
        // Raw normally lies below ten times power, so the loop has already returned; this covers
        // rounding in the logarithm.
        return 10.0 * power;
    }

    juce::String formatTick (double v, double step)
    {
        // Step 0.5 gives ceil (0.301), one decimal, and 0.05 gives two. The small subtraction
        // stops a step of 0.01 from getting a third decimal through rounding error.
        const int decimals = step >= 1.0 ? 0 : (int) std::ceil (-std::log10 (step) - 1.0e-9);
        // Adding the step repeatedly can leave a tiny remainder at zero, so anything under a
        // millionth of a step counts as zero.
        return juce::String (std::abs (v) < 1.0e-6 * step ? 0.0 : v, decimals); // no "-0"
    }

    // Equal minimum and maximum mark an axis as unset. Each axis is fitted on its own, and one
    // with a range keeps it.
    void fitBounds (PlotPanel& p)
    {
        const bool fitX = p.xMin == p.xMax, fitY = p.yMin == p.yMax;
        if (!fitX && !fitY)
            return;

        // The bounds start inverted, so the first finite point sets all four, and x0 > x1
        // afterwards means there was none.
        double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
        for (const auto& s : p.series)
        {
            for (size_t i = 0; i < std::min (s.x.size(), s.y.size()); ++i)
            {
                if (!std::isfinite (s.x[i]) || !std::isfinite (s.y[i]))
                    continue;
                x0 = std::min (x0, s.x[i]);
                x1 = std::max (x1, s.x[i]);
                y0 = std::min (y0, s.y[i]);
                y1 = std::max (y1, s.y[i]);
            }
        }
        if (x0 > x1)
            x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;
        // A single x value gets a width of 1, which keeps toX from dividing by zero.
        if (fitX)
            p.xMin = x0, p.xMax = x1 > x0 ? x1 : x0 + 1.0;
        if (fitY)
        {
            // Values from 0 to 20 get a margin of 1 at each end. The minimum of 0.001 gives a flat
            // curve a height above zero.
            const double margin = std::max (0.05 * (y1 - y0), 1.0e-3);
            p.yMin = y0 - margin;
            p.yMax = y1 + margin;
        }
    }

    // The panel is taken by value because fitBounds writes into it.
    void drawPanel (juce::Graphics& g, PlotPanel p, juce::Rectangle<int> area)
    {
        fitBounds (p);
        g.setColour (juce::Colours::white);
        g.fillRect (area);

        // The margins hold the title above, x ticks and label below, y ticks and label at the
        // left. An area of 400 x 300 leaves a plot of 332 x 228.
        const auto plot = area.reduced (8).withTrimmedLeft (52).withTrimmedBottom (34).withTrimmedTop (22).toFloat();
        auto toX = [&] (double x)
        { return plot.getX() + (float) ((x - p.xMin) / (p.xMax - p.xMin)) * plot.getWidth(); };
        // Pixel rows count downwards, so the height is subtracted from the bottom edge to put yMin
        // there.
        auto toY = [&] (double y)
        { return plot.getBottom() - (float) ((y - p.yMin) / (p.yMax - p.yMin)) * plot.getHeight(); };

        g.setFont (13.0f);
        g.setColour (juce::Colours::black);
        g.drawText (p.title, area.getX() + 8, area.getY() + 4, area.getWidth() - 16, 18, juce::Justification::centredLeft);

        // Grid and ticks.
        g.setFont (11.0f);
        const double xStep = niceStep (p.xMax - p.xMin, 6), yStep = niceStep (p.yMax - p.yMin, 5);
        // Starts at the first multiple of the step inside the range: xMin -55 with step 10 gives
        // -50. The tolerance keeps a line that falls on xMax despite accumulated rounding.
        for (double x = std::ceil (p.xMin / xStep) * xStep; x <= p.xMax + 1.0e-9 * xStep; x += xStep)
        {
            g.setColour (juce::Colour (0xffe4e4e4));
            g.drawVerticalLine ((int) toX (x), plot.getY(), plot.getBottom());
            g.setColour (juce::Colours::darkgrey);
            g.drawText (formatTick (x, xStep), (int) toX (x) - 30, (int) plot.getBottom() + 2, 60, 14, juce::Justification::centred);
        }
        for (double y = std::ceil (p.yMin / yStep) * yStep; y <= p.yMax + 1.0e-9 * yStep; y += yStep)
        {
            g.setColour (juce::Colour (0xffe4e4e4));
            g.drawHorizontalLine ((int) toY (y), plot.getX(), plot.getRight());
            g.setColour (juce::Colours::darkgrey);
            g.drawText (formatTick (y, yStep), (int) plot.getX() - 50, (int) toY (y) - 7, 46, 14, juce::Justification::centredRight);
        }
        g.setColour (juce::Colours::grey);
        g.drawRect (plot);
        g.setColour (juce::Colours::black);
        g.drawText (p.xLabel, (int) plot.getX(), (int) plot.getBottom() + 16, (int) plot.getWidth(), 14, juce::Justification::centred);
        {
            juce::Graphics::ScopedSaveState state (g);
            // The text box below is centred on the pivot, so after the quarter turn its width runs
            // along the plot's height. The saved state undoes the rotation at the end of the
            // block.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) area.getX() + 10.0f, plot.getCentreY()));
            g.drawText (p.yLabel, (int) (area.getX() + 10 - plot.getHeight() / 2), (int) plot.getCentreY() - 7, (int) plot.getHeight(), 14, juce::Justification::centred);
        }

        // Series, clipped to the plot area.
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (plot.toNearestInt());
            for (const auto& s : p.series)
            {
                juce::Path path;
                bool started = false;
                for (size_t i = 0; i < std::min (s.x.size(), s.y.size()); ++i)
                {
                    // A value that is not finite breaks the curve, and the next finite one starts
                    // a new sub-path instead of bridging the gap.
                    if (!std::isfinite (s.y[i]))
                    {
                        started = false;
                        continue;
                    }
                    // Far-off values are held within 1000 pixels of the plot, which bounds the
                    // path's coordinates; the clip region hides what lies outside.
                    const float y = juce::jlimit (plot.getY() - 1000.0f, plot.getBottom() + 1000.0f, toY (s.y[i]));
                    if (started)
                        path.lineTo (toX (s.x[i]), y);
                    else
                        path.startNewSubPath (toX (s.x[i]), y);
                    started = true;
                }
                g.setColour (juce::Colour (s.argb));
                juce::PathStrokeType stroke (s.thickness, juce::PathStrokeType::curved);
                if (s.dashed)
                {
                    const float dashes[] = {6.0f, 4.0f};
                    juce::Path dashed;
                    // The result is already the outline of the dashes, 6 pixels on and 4 off, so
                    // it is filled, not stroked.
                    stroke.createDashedStroke (dashed, path, dashes, 2);
                    g.fillPath (dashed);
                }
                else
                {
                    g.strokePath (path, stroke);
                }
            }
        }

        // Legend, bottom right inside the plot: the corner the curves here leave free.
        int rows = 0;
        // Labelled series are counted first because the legend is placed up from the bottom edge:
        // with two, the rows start 36 and 21 pixels above it. Series without a label take no row.
        for (const auto& s : p.series)
            rows += s.label.empty() ? 0 : 1;
        int row = 0;
        for (const auto& s : p.series)
        {
            if (s.label.empty())
                continue;
            const int y = (int) plot.getBottom() - 6 - 15 * (rows - row++);
            const int x = (int) plot.getRight() - 110;
            g.setColour (juce::Colour (s.argb));
            g.fillRect (x, y + 5, 16, 3);
            g.setColour (juce::Colours::black);
            g.drawText (s.label, x + 20, y, 90, 14, juce::Justification::centredLeft);
        }
    }
} // namespace

bool writePlotPng (const std::vector<PlotPanel>& panels, int columns, int panelWidth, int panelHeight, const std::string& path)
{
    columns = std::max (1, columns);
    // Rounds up, so 5 panels in 2 columns take 3 rows. An empty list still gives one row of plain
    // background.
    const int rows = std::max (1, ((int) panels.size() + columns - 1) / columns);
    juce::Image image (juce::Image::RGB, columns * panelWidth, rows * panelHeight, true, juce::SoftwareImageType());
    {
        // The block ends the Graphics object before the image is encoded.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xfff4f4f4));
        for (size_t i = 0; i < panels.size(); ++i)
        {
            const int c = (int) i % columns, r = (int) i / columns;
            drawPanel (g, panels[i], {c * panelWidth + 2, r * panelHeight + 2, panelWidth - 4, panelHeight - 4});
        }
    }

    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    // Deleted first because the stream would otherwise append to an existing file.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (!stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

} // namespace tavo::voicings
