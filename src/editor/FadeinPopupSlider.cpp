/*
 * Ties a slider to a bubble that it owns and that listens to it. Pointer entry parents, places and
 * then fades in the bubble, in that order, while exit undoes this. A value change reaches the
 * bubble through the listener callback, which only repaints, and painting reads the slider's
 * current text afresh.
 */
#include "FadeinPopupSlider.h"

namespace
{
constexpr int fadeMilliseconds = 200;
}

FadeinPopupSlider::FadeinPopupSlider (juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBoxPosition)
    : juce::Slider (style, textBoxPosition)
    , popup (*this)
{
}

FadeinPopupSlider::~FadeinPopupSlider() = default;

juce::Component* FadeinPopupSlider::topLevel()
{
    return getTopLevelComponent();
}

void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    auto* top = topLevel();
    if (top == this)
        return; // a slider with no parent has nowhere to show the bubble

    // Added hidden, so nothing shows before the alpha is set to 0. It needs its parent before
    // setPosition, which places it in that parent's coordinates.
    if (popup.getParentComponent() != top)
        top->addChildComponent (popup);
    popup.setPosition (this);

    // A bubble already at full alpha just follows the slider; one caught partway through its fade
    // starts again from 0.
    if (popup.isVisible() && juce::approximatelyEqual (popup.getAlpha(), 1.0f))
        return;
    popup.setAlpha (0.0f);
    popup.setVisible (true);
    popup.animator.animateComponent (&popup, popup.getBounds(), 1.0f, fadeMilliseconds, false, 1.0, 1.0);
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    // The proxy (a snapshot in the same parent) fades out in the bubble's place.
    if (popup.isShowing())
        popup.animator.animateComponent (&popup, popup.getBounds(), 0.0f, fadeMilliseconds, true, 1.0, 1.0);
    popup.setVisible (false);

    if (auto* top = topLevel(); top != this && popup.getParentComponent() == top)
        top->removeChildComponent (&popup);
}

FadeinPopupSlider::NumberPopup::NumberPopup (juce::Slider& ownerSlider)
    : owner (ownerSlider)
{
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff454049));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0xffffffff));
    setAllowedPlacement (juce::BubbleComponent::left);
    owner.addListener (this);
}

FadeinPopupSlider::NumberPopup::~NumberPopup()
{
    // The bubble is a member of the slider, so it is destroyed before the juce::Slider base and
    // the listener list still exists here.
    owner.removeListener (this);
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    width = 69;
    height = 25;
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    // No font of its own: the context's current one.
    g.setColour (juce::Colour (0xfff5f5f5));
    g.drawFittedText (owner.getTextFromValue (owner.getValue()), 0, 0, width, height, juce::Justification::centred, 1);
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    repaint();
}
