/*
 * Paints two kinds of image button by copying one half of a two-frame image over the button; until
 * an image is set, nothing is drawn.
 */
#include "ImageButtons.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : juce::ToggleButton (name)
{
}
Retrotogglebutton::~Retrotogglebutton() = default;

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (buttonImage.isNull())
        return;
    // Integer division: an image 61 rows high gives frames of 30 rows, and its last row is never
    // shown.
    const int half = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight(), 0, getToggleState() ? half : 0, buttonImage.getWidth(), half);
}

RetroCircuitSimpleButton::RetroCircuitSimpleButton (const juce::String& name)
    : juce::Button (name)
{
}
RetroCircuitSimpleButton::~RetroCircuitSimpleButton() = default;

void RetroCircuitSimpleButton::paintButton (juce::Graphics& g, bool, bool isDown)
{
    if (buttonImage.isNull())
        return;
    const int half = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight() / 2, 0, isDown ? half : 0, buttonImage.getWidth(), half);
}
