#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A slider that shows its value, with its suffix, in a small bubble to its left while the
    pointer is over it. The bubble joins the slider's top-level component on enter and fades in
    over 200 ms; on exit a snapshot of it fades out over 200 ms while the bubble itself is hidden
    and detached at once.

    Message thread only.
*/
class FadeinPopupSlider : public juce::Slider
{
public:
    FadeinPopupSlider (juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBoxPosition);
    ~FadeinPopupSlider() override;

    // Replace the slider's own enter and exit handling.
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    class NumberPopup : public juce::BubbleComponent,
                        public juce::Slider::Listener
    {
    public:
        explicit NumberPopup (juce::Slider& owner);
        ~NumberPopup() override;

        void getContentSize (int& width, int& height) override;
        void paintContent (juce::Graphics&, int width, int height) override;

        void sliderValueChanged (juce::Slider*) override;
        void sliderDragStarted (juce::Slider*) override {}
        void sliderDragEnded (juce::Slider*) override {}

        juce::ComponentAnimator animator;
        juce::Slider& owner;
    };

    NumberPopup popup;

private:
    juce::Component* topLevel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
