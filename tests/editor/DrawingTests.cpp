// Which frame every knob, switch, strip and meter draws, seen in what the real drawing code
// puts into an image, compared with that frame of the decoded strip drawn on its own.

#include "EditorTestSupport.h"
#include "editor/EditorImages.h"

#include <cmath>
#include <limits>

using namespace tavo::testing;

namespace
{
struct DesignSizeEditor : EditorFixture
{
    RuzirirarAudioProcessorEditor& editor;

    DesignSizeEditor()
        : editor (open())
    {
        editor.setSize (2822, 1103);
    }
};

// Which frames of the strip look exactly like `drawn` (drawn at width x height).
std::vector<int> framesMatching (const juce::Image& drawn, const juce::Image& strip, int numFrames)
{
    std::vector<int> matches;
    for (int frame = 0; frame < numFrames; ++frame)
        if (maxPixelDifference (drawn, expectedFrame (strip, numFrames, frame, drawn.getWidth(), drawn.getHeight())) == 0)
            matches.push_back (frame);
    return matches;
}

std::string describe (const std::vector<int>& frames)
{
    juce::StringArray s;
    for (int f : frames)
        s.add (juce::String (f));
    return "frames {" + s.joinIntoString (", ").toStdString() + "}";
}
} // namespace

TEST (KnobDrawing, EachLookAndFeelShowsTheFrameOfItsValue)
{
    DesignSizeEditor f;
    auto& e = f.editor;

    struct Case
    {
        const char* parameter;
        juce::Slider* knob;
        juce::Image strip;
        int numFrames;
        float value;
        int frame;
    };
    const Case cases[] = {
        // Bipolar ring on the input trim (-12 .. 12): centre frame 0, below it up to 64,
        // above it from 65 to 128.
        {"intrimKnob", e.intrimKnob.get(), tavo::images::knobBipolar().get(), 130, -12.0f, 64},
        {"intrimKnob", e.intrimKnob.get(), tavo::images::knobBipolar().get(), 130, -6.0f, 32},
        {"intrimKnob", e.intrimKnob.get(), tavo::images::knobBipolar().get(), 130, -0.1f, 0},
        {"intrimKnob", e.intrimKnob.get(), tavo::images::knobBipolar().get(), 130, 0.0f, 0},
        {"intrimKnob", e.intrimKnob.get(), tavo::images::knobBipolar().get(), 130, 0.2f, 66},
        {"outtrimKnob", e.outtrimKnob.get(), tavo::images::knobBipolar().get(), 130, 12.0f, 128},
        // Rings: ceil, so the first step above the minimum already lights a frame.
        {"drymixKnob", e.drymixKnob.get(), tavo::images::knobRing().get(), 60, 0.0f, 0},
        {"drymixKnob", e.drymixKnob.get(), tavo::images::knobRing().get(), 60, 0.5f, 1},
        {"drymixKnob", e.drymixKnob.get(), tavo::images::knobRing().get(), 60, 50.0f, 29},
        {"drymixKnob", e.drymixKnob.get(), tavo::images::knobRing().get(), 60, 100.0f, 58},
        {"hpKnob", e.hpKnob.get(), tavo::images::knobRing().get(), 60, 110.0f, 58},
        {"lpKnob", e.lpKnob.get(), tavo::images::knobRingReverse().get(), 60, 8000.0f, 0},
        {"lpKnob", e.lpKnob.get(), tavo::images::knobRingReverse().get(), 60, 14000.0f, 29},
        {"lpKnob", e.lpKnob.get(), tavo::images::knobRingReverse().get(), 60, 20000.0f, 58},
        // Large knobs: frames drawn 1:1 at design size.
        {"driveKnob", e.driveKnob.get(), tavo::images::knobDrive().get(), 64, 0.01f, 0},
        {"driveKnob", e.driveKnob.get(), tavo::images::knobDrive().get(), 64, 0.755f, 32},
        {"driveKnob", e.driveKnob.get(), tavo::images::knobDrive().get(), 64, 1.5f, 63},
        {"outPKnob", e.outPKnob.get(), tavo::images::knobOutput().get(), 64, -10.0f, 0},
        {"outPKnob", e.outPKnob.get(), tavo::images::knobOutput().get(), 64, 10.0f, 63},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter) + " = " + juce::String (c.value));
        f.set (c.parameter, c.value); // from the host side; the attachment moves the knob
        const auto drawn = snapshotOf (*c.knob);
        const auto expected = expectedFrame (c.strip, c.numFrames, c.frame, c.knob->getWidth(), c.knob->getHeight());
        EXPECT_EQ (maxPixelDifference (drawn, expected), 0) << "draws " << describe (framesMatching (drawn, c.strip, c.numFrames));
    }

    // The 64 x 64 ring frames are drawn enlarged to the knob's 75 x 75, the large knobs 1:1.
    EXPECT_EQ (e.intrimKnob->getWidth(), 75);
    EXPECT_EQ (e.driveKnob->getWidth(), tavo::images::knobDrive().get().getWidth());
}

TEST (KnobDrawing, FirstStepAboveTheCentreOfTheBipolarRingLightsItsFirstFrame)
{
    // 0.1 dB maps to 64.53 steps, rounded up to 65: the first frame of the upper run. Frames 0
    // and 65 both show nothing lit, so the case is told apart from its neighbour 66.
    DesignSizeEditor f;
    f.set ("intrimKnob", 0.1f);
    const auto strip = tavo::images::knobBipolar().get();
    const auto drawn = snapshotOf (*f.editor.intrimKnob);
    EXPECT_EQ (maxPixelDifference (drawn, expectedFrame (strip, 130, 65, 75, 75)), 0);
    EXPECT_GT (maxPixelDifference (drawn, expectedFrame (strip, 130, 66, 75, 75)), 0);
}

TEST (StripDrawing, IndicatorShowsTheFrameOfTheDriveIndicator)
{
    DesignSizeEditor f;
    auto& strip = f.editor.indicatorStrip;
    const auto image = tavo::images::vuNeedle().get();
    ASSERT_EQ (strip.getWidth(), 752);
    ASSERT_EQ (strip.getHeight(), 348);

    struct Case
    {
        float value;
        int frame;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (auto c : {Case{0.0f, 0}, Case{0.5f, 32}, Case{0.999f, 63}, Case{1.0f, 63}, Case{2.0f, 63}, Case{inf, 63},
             Case{-0.3f, 0}, Case{std::nextafter (1.0f / 64.0f, 0.0f), 0}, Case{1.0f / 64.0f, 1}, Case{nan, 0}})
    {
        SCOPED_TRACE (c.value);
        f.processor->driveIndicator.store (c.value);
        const auto drawn = snapshotOf (strip);
        EXPECT_EQ (maxPixelDifference (drawn, expectedFrame (image, 64, c.frame, 752, 348)), 0)
            << "draws " << describe (framesMatching (drawn, image, 64));
    }
}

TEST (StripDrawing, NeedleRestsBeforeTheFirstPreparation)
{
    // A Standalone whose audio device never started: the processor was never prepared.
    EditorFixture f;
    auto& editor = f.open();
    editor.setSize (2822, 1103);
    const auto drawn = snapshotOf (editor.indicatorStrip);
    EXPECT_EQ (maxPixelDifference (drawn, expectedFrame (tavo::images::vuNeedle().get(), 64, 63, 752, 348)), 0)
        << "draws " << describe (framesMatching (drawn, tavo::images::vuNeedle().get(), 64));

    // The same rest position as after preparation.
    f.prepare (48000.0, 512);
    EXPECT_EQ (maxPixelDifference (snapshotOf (editor.indicatorStrip), drawn), 0);
}

TEST (StripDrawing, MetersLayTheirValueOverTheirBase)
{
    DesignSizeEditor f;
    const auto bar = tavo::images::meterBar().get();
    auto& meter = f.editor.leftMeter;
    ASSERT_EQ (meter.getWidth(), 256);
    ASSERT_EQ (meter.getHeight(), 58);

    struct Case
    {
        float base, value;
        int baseFrame, valueFrame;
    };
    for (auto c : {Case{0.0f, 0.0f, 0, 0}, Case{0.0f, 0.5f, 0, 19}, Case{0.0f, 1.0f, 0, 37}, Case{0.0f, 3.0f, 0, 37},
             Case{0.5f, 0.25f, 19, 9}, Case{2.5f, -1.0f, 37, 0}})
    {
        SCOPED_TRACE (juce::String (c.base) + " / " + juce::String (c.value));
        f.processor->levelLeft.base.store (c.base);
        f.processor->levelLeft.value.store (c.value);
        const auto under = expectedFrame (bar, 38, c.baseFrame, 256, 58);
        const auto expected = expectedFrame (bar, 38, c.valueFrame, 256, 58, under);
        EXPECT_EQ (maxPixelDifference (snapshotOf (meter), expected), 0);
    }

    // The right meter follows the right record only.
    f.processor->levelRight.value.store (1.0f);
    f.processor->levelLeft.value.store (0.0f);
    f.processor->levelLeft.base.store (0.0f);
    const auto empty = expectedFrame (bar, 38, 0, 256, 58, expectedFrame (bar, 38, 0, 256, 58));
    EXPECT_EQ (maxPixelDifference (snapshotOf (f.editor.leftMeter), empty), 0);
    EXPECT_GT (maxPixelDifference (snapshotOf (f.editor.rightMeter), empty), 0);

    // Both layers always cover the whole meter.
    meter.setSize (100, 30);
    EXPECT_EQ (meter.baseStrip.getBounds(), juce::Rectangle<int> (0, 0, 100, 30));
    EXPECT_EQ (meter.valueStrip.getBounds(), juce::Rectangle<int> (0, 0, 100, 30));
}

TEST (ButtonDrawing, TogglesShowTheirStateAndPushButtonsTheirUpperHalf)
{
    DesignSizeEditor f;
    auto& e = f.editor;
    const auto lamp = tavo::images::lampMode().get();

    // The host switches a mode on and off: the lamp follows without a click.
    for (bool on : {true, false})
    {
        f.set ("CLButton", on ? 1.0f : 0.0f);
        EXPECT_EQ (maxPixelDifference (snapshotOf (e.clButton), expectedFrame (lamp, 2, on ? 1 : 0, 81, 84)), 0) << on;
    }

    const auto power = tavo::images::switchPower().get();
    f.set ("powerButton", 1.0f);
    EXPECT_EQ (maxPixelDifference (snapshotOf (e.powerButton), expectedFrame (power, 2, 1, 183, 190)), 0);

    // A 100 x 200 preset button draws its 60 x 60 icon enlarged to 100 x 100 at its top.
    const auto icon = tavo::images::iconSave().get();
    juce::Image expected (juce::Image::ARGB, 100, 200, true);
    {
        juce::Graphics g (expected);
        g.drawImage (icon, 0, 0, 100, 100, 0, 0, 60, 60);
    }
    EXPECT_EQ (maxPixelDifference (snapshotOf (e.saveButton), expected), 0);

    juce::Image pressed (juce::Image::ARGB, 100, 200, true);
    {
        juce::Graphics g (pressed);
        e.saveButton.paintButton (g, false, true);
    }
    juce::Image pressedExpected (juce::Image::ARGB, 100, 200, true);
    {
        juce::Graphics g (pressedExpected);
        g.drawImage (icon, 0, 0, 100, 100, 0, 60, 60, 60);
    }
    EXPECT_EQ (maxPixelDifference (pressed, pressedExpected), 0);
}

TEST (ImageCache, TheEditorSharesOneDecodedImageWithTheCache)
{
    EditorFixture f;
    auto& e = f.open();
    const auto again = tavo::frames::background().getCachedFrame (0);
    EXPECT_EQ (again.getPixelData(), e.backgroundImage.getPixelData());
    EXPECT_EQ (e.agButton.buttonImage.getPixelData(), e.hpsButton.buttonImage.getPixelData());
    EXPECT_EQ (e.leftMeter.valueStrip.stripImage.getPixelData(), e.rightMeter.baseStrip.stripImage.getPixelData());
}
