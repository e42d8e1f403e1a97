#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Switches and lamps drawn from a two-frame image: the top frame while the toggle state is
    off, the bottom frame while it is on, stretched over the whole button. Pressing shows no
    frame of its own.
*/
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);
    ~Retrotogglebutton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image buttonImage;
};

/**
    Push buttons drawn from a two-frame image: the top frame released, the bottom frame while
    held down, drawn into the upper half of the button (the lower half stays empty but still
    takes clicks).
*/
class RetroCircuitSimpleButton : public juce::Button
{
public:
    explicit RetroCircuitSimpleButton (const juce::String& name);
    ~RetroCircuitSimpleButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image buttonImage;
};
