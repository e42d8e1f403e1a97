#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

/**
    Shows one frame of a film strip, chosen by a number in 0..1 that the audio thread publishes:
    v in [k / N, (k + 1) / N) shows frame k of N, anything from (N - 1) / N up the last frame,
    negative values and NaN frame 0. Frames past index 64 of a longer strip are never shown.

    The owner assigns stripImage and numFrames (at least 1). The strip looks at the number at
    every refresh of the display its window is on (the framework's own vertical-blank tick,
    which runs anyway: no timer wakes the program for the strips) and repaints only when the
    frame to show has changed, never while the window is hidden or minimised. Message thread
    only; the number is read with one atomic load per look and per paint.

    Drawn scaled (the editor scales its children), a frame is resampled once per scale and
    kept: later paints of that frame copy the kept pixels, which are the ones the resampling
    gives at this position. That keeps a needle or meter that moves every frame cheap at the
    window's usual sizes.
*/
class FilmStripComponent : public juce::Component
{
public:
    FilmStripComponent (std::atomic<float>& sourceValue, float opacity);
    ~FilmStripComponent() override;

    void paint (juce::Graphics&) override;

    // Looks at the number and repaints when the frame to show has changed; runs at every
    // refresh of the display the window is on.
    void refresh();

    // The frame paint() draws for the current value.
    int currentFrameIndex() const noexcept;

    std::atomic<float>& sourceValue;
    juce::Image stripImage;
    std::uint64_t numFrames = 1;
    float opacity;

private:
    // Where this component's pixels fall on the device: the uniform scale and the fraction of a
    // pixel of its origin, when the context draws at this component's place in its window.
    struct Placement
    {
        float scale, fractionX, fractionY;
        bool operator== (const Placement& o) const noexcept
        {
            return scale == o.scale && fractionX == o.fractionX && fractionY == o.fractionY;
        }
    };
    std::optional<Placement> placementFor (juce::Graphics&) const;
    const juce::Image& scaledFrame (int frame, const Placement&);

    // The frame the last repaint asked for (-1: none yet).
    int requestedFrame = -1;
    int ticksUntilShowingCheck = 0;
    juce::VBlankAttachment displayRefresh{this, [this]
        { refresh(); }};

    std::vector<juce::Image> scaledFrames;
    Placement scaledFor{0.0f, 0.0f, 0.0f};
    juce::Rectangle<int> scaledForBounds;
    juce::Image scaledForStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
