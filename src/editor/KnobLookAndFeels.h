#pragma once

#include "FramePack.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Knobs drawn from film strips: the slider's value, mapped linearly over its range, picks one
    frame, stretched over the whole slider. Skew, rotary angles and the proportional position
    the framework passes are not used.

    The strips come frame by frame (a FramePack): a frame decodes when a knob first shows it,
    through the image cache, so open windows share it and it goes a few seconds after no
    window shows it any more.

    Small rings: M = N - 2 steps, so their strip's last frame is never shown. Large knobs:
    M = N - 1. The bipolar ring counts from its centre frame 0: below the midpoint frames 1..64
    (64 at the minimum), above it frames 65..128.
*/
namespace tavo
{
// Frame of a strip with `steps` steps for a value at proportion p of its range:
// k = ceil (p * steps), blind to float noise below a ten-thousandth of a step; bipolar strips
// show k >= 65 as it is and 64 - k below.
int knobFrameIndex (double proportion, int steps, bool bipolar) noexcept;
} // namespace tavo

class FilmStripKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FilmStripKnobLookAndFeel (juce::Image strip, int numFrames, int steps, bool bipolar);
    FilmStripKnobLookAndFeel (tavo::FramePack frames, int steps, bool bipolar);
    ~FilmStripKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
        float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Image knobStrip;
    tavo::FramePack knobFrames;

private:
    // The frame last drawn from knobFrames, held so that repaints of one position decode once.
    juce::Image shownFrame;
    int shownFrameIndex = -1;

    const int numFrames;
    const int steps;
    const bool bipolar;
};

class CustomLookAndFeelBI : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelBI();
    ~CustomLookAndFeelBI() override;
};

class CustomLookAndFeelREV : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelREV();
    ~CustomLookAndFeelREV() override;
};

class CustomLookAndFeelKn : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelKn();
    ~CustomLookAndFeelKn() override;
};

class CustomLookAndFeelA : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelA();
    ~CustomLookAndFeelA() override;
};

class CustomLookAndFeelC : public FilmStripKnobLookAndFeel
{
public:
    CustomLookAndFeelC();
    ~CustomLookAndFeelC() override;
};
