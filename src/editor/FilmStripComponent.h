#pragma once

#include "FramePack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

/**
    Shows one frame of a film strip, chosen by a number in 0..1 that the audio thread publishes:
    v in [k / N, (k + 1) / N) shows frame k of N, anything from (N - 1) / N up the last frame,
    negative values and NaN frame 0. Frames past index 64 of a longer strip are never shown.

    The owner assigns either stripImage (the whole strip, decoded) or framePack (the strip frame
    by frame; nothing is decoded until a frame is shown) and numFrames (at least 1). The strip
    looks at the number at every refresh of the display its window is on (the framework's own
    vertical-blank tick, which runs anyway: no timer wakes the program for the strips) and
    repaints only when the frame to show has changed, never while the window is hidden or
    minimised. Message thread only; the number is read with one atomic load per look and per
    paint.

    Drawn scaled (the editor scales its children), a frame is resampled once per scale and
    kept: later paints of that frame copy the kept pixels, which are the ones the resampling
    gives at this position. That keeps a needle or meter that moves every frame cheap at the
    window's usual sizes. From a pack, only the kept (scaled) frames stay; drawn 1:1, the
    decoded frames shown so far stay (an opaque strip's as RGB, copied rather than blended),
    shared through the image cache. What the component keeps goes with it.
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
    tavo::FramePack framePack;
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
    // A frame resampled for one placement: its pixels in pieces, each at its place in the
    // resampled frame (one ARGB piece, or an RGB piece of its opaque inside and ARGB edges).
    struct KeptFrame
    {
        struct Piece
        {
            juce::Image image;
            juce::Point<int> position;
        };
        std::vector<Piece> pieces;
    };
    const KeptFrame& scaledFrame (int frame, const Placement&);
    // mayCopy: drawn at full opacity, so an opaque inside may be copied.
    static KeptFrame keepFrame (const juce::Image& scaled, bool mayCopy);
    // Draws frame `frame` stretched over the component.
    void drawFrame (juce::Graphics&, int frame);
    const juce::Image& unscaledFrame (int frame);
    const void* sourceIdentity() const noexcept;

    // The frame the last repaint asked for (-1: none yet).
    int requestedFrame = -1;
    int ticksUntilShowingCheck = 0;
    juce::VBlankAttachment displayRefresh{this, [this]
        { refresh(); }};

    // Frames of the pack decoded so far, for drawing 1:1.
    std::vector<juce::Image> unscaledFrames;
    juce::Image otherFrame;
    int otherFrameIndex = -1;

    std::vector<KeptFrame> scaledFrames;
    Placement scaledFor{0.0f, 0.0f, 0.0f};
    juce::Rectangle<int> scaledForBounds;
    const void* scaledForSource = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
