#pragma once

#include "FramePack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/**
    Shows one frame of a film strip, chosen by a number in 0..1 that the audio thread publishes:
    v in [k / N, (k + 1) / N) shows frame k of N, anything from (N - 1) / N up the last frame,
    negative values and NaN frame 0. Frames past index 64 of a longer strip are never shown.

    The owner assigns either stripImage (the whole strip, decoded) or framePack (the strip frame
    by frame; nothing is decoded until a frame is shown) and numFrames (at least 1), and hands
    the strip to a FilmStripRefresh, which looks at the number and has the strip repaint only
    when the frame to show has changed. Message thread only; the number is read with one atomic
    load per look and per paint.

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

    // Whether the number now gives another frame than the last repaint asked for.
    bool frameChanged() const noexcept;
    // Repaints when the frame to show has changed.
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

/**
    Keeps the film strips of one window up to date with their numbers, at the display's
    refresh rate while a number moves and at almost no cost while none does.

    At rest one timer looks at every strip's number ten times a second (and once a second
    whether the owner still shows); nothing else runs, so the window system's refresh tick can
    sleep. A changed frame hands over to the display's refresh (a juce::VBlankAttachment on the
    owner): every refresh looks again and repaints the strips whose frame changed, until the
    numbers have stood still for half a second. While the owner is hidden or minimised nothing
    runs at all; the owner calls wake() when it is painted or shown again (a window shown again
    is painted whole).

    Message thread only. Strips must outlive this object or be removed from it first (the
    owner declares it after the strips).
*/
class FilmStripRefresh : private juce::Timer,
                         private juce::AsyncUpdater
{
public:
    explicit FilmStripRefresh (juce::Component& owner);
    ~FilmStripRefresh() override;

    void add (FilmStripComponent&);
    // The owner was painted or shown: look at the numbers again if it slept.
    void wake();

    enum class Cadence
    {
        resting,   // the slow look
        following, // every refresh of the display
        asleep     // nothing: hidden or minimised
    };
    Cadence getCadence() const noexcept;

    static constexpr int restingLooksPerSecond = 10;
    // Refreshes without a changed frame before going back to the slow look.
    static constexpr int stillRefreshesBeforeResting = 30;

    // Called when the owner is found hidden or minimised and the looks stop.
    std::function<void()> onSleep;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void look();
    void rest();
    void sleep();

    juce::Component& owner;
    std::vector<FilmStripComponent*> strips;
    // Made on the first change, dropped through the async update: never inside its own callback.
    std::unique_ptr<juce::VBlankAttachment> displayRefresh;
    int stillRefreshes = 0;
    int restingLooksUntilShowingCheck = 0;
    bool asleep = false;

    JUCE_DECLARE_NON_COPYABLE (FilmStripRefresh)
};
