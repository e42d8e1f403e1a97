/*
 * Turns a slider's value into a frame number and draws that frame over the slider's area.
 * drawRotarySlider works out the value's proportion of the range, knobFrameIndex maps it to a
 * frame, and the pixels come from a whole strip image or, when that is null, from a FramePack. The
 * subclasses at the end differ only in their pack, step count and bipolar flag.
 */
#include "KnobLookAndFeels.h"

#include "EditorImages.h"

#include <cmath>

namespace tavo
{
int knobFrameIndex (double proportion, int steps, bool bipolar) noexcept
{
    // Out-of-range or non-finite input (an empty range) stays on the strip.
    const double p = std::isfinite (proportion) ? juce::jlimit (0.0, 1.0, proportion) : 0.0;
    // A parameter stores a whole step of its interval with float noise (drymixKnob 50 reads back
    // as 50.0000038); a ten-thousandth of a step absorbs it, and no parameter's interval is that
    // small a fraction of a step.
    const int k = juce::jmax (0, (int) std::ceil (p * steps - 1.0e-4));
    if (!bipolar)
        return k;
    // With 128 steps, p = 0 gives k = 0 and frame 64, p = 0.5 gives k = 64 and frame 0, and p =
    // 0.51 gives k = 66 and frame 66.
    return k >= 65 ? k : 64 - k;
}
} // namespace tavo

FilmStripKnobLookAndFeel::FilmStripKnobLookAndFeel (juce::Image strip, int frames, int stepCount, bool isBipolar)
    : knobStrip (std::move (strip))
    , numFrames (frames)
    , steps (stepCount)
    , bipolar (isBipolar)
{
}

// Leaves knobStrip null, which is what sends drawRotarySlider to the pack.
FilmStripKnobLookAndFeel::FilmStripKnobLookAndFeel (tavo::FramePack frames, int stepCount, bool isBipolar)
    : knobFrames (frames)
    , numFrames (frames.getNumFrames())
    , steps (stepCount)
    , bipolar (isBipolar)
{
}

FilmStripKnobLookAndFeel::~FilmStripKnobLookAndFeel() = default;

void FilmStripKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
    float, float, float, juce::Slider& slider)
{
    if (knobStrip.isNull() && !knobFrames.isValid())
        return;

    const auto range = slider.getRange();
    const double span = range.getLength();
    const double p = span > 0.0 ? (slider.getValue() - range.getStart()) / span : 0.0;
    const int frame = tavo::knobFrameIndex (p, steps, bipolar);

    if (knobStrip.isNull())
    {
        // The index starts at -1, which no computed frame equals, so the first paint fetches one.
        if (frame != shownFrameIndex)
        {
            shownFrame = knobFrames.getCachedFrame (frame);
            // Stored even when the frame came back null, so a failed decode is not tried again
            // until the knob reaches another frame.
            shownFrameIndex = frame;
        }
        if (shownFrame.isValid())
            g.drawImage (shownFrame, 0, 0, width, height, 0, 0, shownFrame.getWidth(), shownFrame.getHeight());
        return;
    }

    const int frameHeight = knobStrip.getHeight() / numFrames;
    // Multiplying before dividing spreads any remainder over the strip: with 605 rows and 60
    // frames, frame 59 starts at row 594, not 590.
    const int sourceY = (frame * knobStrip.getHeight()) / numFrames;
    g.drawImage (knobStrip, 0, 0, width, height, 0, sourceY, knobStrip.getWidth(), frameHeight);
}

// The step count must be 128 here: knobFrameIndex has its split at 64 and 65 fixed, and only 128
// steps put the midpoint there.
CustomLookAndFeelBI::CustomLookAndFeelBI()
    : FilmStripKnobLookAndFeel (tavo::frames::knobBipolar(), 128, true)
{
}
CustomLookAndFeelBI::~CustomLookAndFeelBI() = default;

CustomLookAndFeelREV::CustomLookAndFeelREV()
    : FilmStripKnobLookAndFeel (tavo::frames::knobRingReverse(), 58, false)
{
}
CustomLookAndFeelREV::~CustomLookAndFeelREV() = default;

CustomLookAndFeelKn::CustomLookAndFeelKn()
    : FilmStripKnobLookAndFeel (tavo::frames::knobRing(), 58, false)
{
}
CustomLookAndFeelKn::~CustomLookAndFeelKn() = default;

CustomLookAndFeelA::CustomLookAndFeelA()
    : FilmStripKnobLookAndFeel (tavo::frames::knobDrive(), 63, false)
{
}
CustomLookAndFeelA::~CustomLookAndFeelA() = default;

CustomLookAndFeelC::CustomLookAndFeelC()
    : FilmStripKnobLookAndFeel (tavo::frames::knobOutput(), 63, false)
{
}
CustomLookAndFeelC::~CustomLookAndFeelC() = default;
