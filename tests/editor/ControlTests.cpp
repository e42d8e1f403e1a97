// Controls bound to their parameters: host changes move them, double-click and Alt-click reset
// them, the ultra switch restarts the model switch sequence, and the small knobs show their value
// in a bubble while the pointer is over them.

#include "EditorTestSupport.h"

using namespace tavo::testing;

namespace
{
juce::MouseEvent mouseEventOn (juce::Component& c, juce::ModifierKeys mods, int clicks)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
        juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, centre, now, clicks, false);
}

struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int starts = 0, ends = 0;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? starts : ends) += 1; }
};
} // namespace

TEST (Controls, HostChangesMoveKnobsAndSwitches)
{
    EditorFixture f;
    auto& e = f.open();

    f.set ("driveKnob", 1.2f);
    EXPECT_NEAR (e.driveKnob->getValue(), 1.2, 1e-4);
    f.set ("lpKnob", 9000.0f);
    EXPECT_NEAR (e.lpKnob->getValue(), 9000.0, 0.05);

    for (const char* id : {"AGButton", "CLButton", "OVDButton", "HPSButton", "powerButton"})
    {
        SCOPED_TRACE (id);
        juce::Button* button = nullptr;
        for (auto* c : e.getChildren())
            if (c->getName() == id)
                button = dynamic_cast<juce::Button*> (c);
        ASSERT_NE (button, nullptr);
        for (bool on : {false, true, false})
        {
            f.set (id, on ? 1.0f : 0.0f);
            EXPECT_EQ (button->getToggleState(), on);
        }
        // And a click writes the parameter.
        click (*button);
        EXPECT_EQ (f.get (id), 1.0f);
    }
}

TEST (Controls, OpeningShowsTheStoredStateOfEverySwitch)
{
    // Every toggle starts on; the attachment turns the off ones off before the window shows.
    EditorFixture f;
    f.set ("CLButton", 0.0f);
    f.set ("AGButton", 1.0f);
    f.set ("powerButton", 0.0f);
    auto& e = f.open();
    EXPECT_FALSE (e.clButton.getToggleState());
    EXPECT_TRUE (e.agButton.getToggleState());
    EXPECT_FALSE (e.powerButton.getToggleState());
}

TEST (Controls, ClickingASwitchWritesItsParameterAsOneGesture)
{
    EditorFixture f;
    auto& e = f.open();
    GestureCounter gestures;
    f.parameter ("OVDButton").addListener (&gestures);
    ASSERT_EQ (f.get ("OVDButton"), 0.0f);
    click (e.ovdButton);
    EXPECT_EQ (f.get ("OVDButton"), 1.0f);
    EXPECT_EQ (gestures.starts, 1);
    EXPECT_EQ (gestures.ends, 1);
    f.parameter ("OVDButton").removeListener (&gestures);
}

TEST (Controls, DoubleClickAndAltClickResetTheKnobs)
{
    EditorFixture f;
    auto& e = f.open();

    struct Case
    {
        const char* id;
        juce::Slider* knob;
        float moved;
        float reset; // the moved value when the knob has no reset
    };
    const Case cases[] = {
        {"driveKnob", e.driveKnob.get(), 1.2f, 0.5f},
        {"outPKnob", e.outPKnob.get(), -4.0f, 0.5f},
        {"intrimKnob", e.intrimKnob.get(), 5.0f, 0.0f},
        {"outtrimKnob", e.outtrimKnob.get(), -7.0f, 0.0f},
        {"drymixKnob", e.drymixKnob.get(), 30.0f, 0.0f},
        {"lpKnob", e.lpKnob.get(), 9000.0f, 9000.0f},
        {"hpKnob", e.hpKnob.get(), 60.0f, 60.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        GestureCounter gestures;
        f.parameter (c.id).addListener (&gestures);

        f.set (c.id, c.moved);
        c.knob->mouseDoubleClick (mouseEventOn (*c.knob, {}, 2));
        EXPECT_NEAR (f.get (c.id), c.reset, 1e-3);
        EXPECT_NEAR (c.knob->getValue(), c.reset, 1e-3);
        EXPECT_EQ (gestures.starts, gestures.ends);
        EXPECT_EQ (gestures.starts, c.reset != c.moved ? 1 : 0) << "a reset is one complete gesture";

        f.set (c.id, c.moved);
        const auto alt = mouseEventOn (*c.knob, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier), 1);
        c.knob->mouseDown (alt);
        c.knob->mouseUp (alt);
        EXPECT_NEAR (f.get (c.id), c.reset, 1e-3);
        f.parameter (c.id).removeListener (&gestures);
    }
}

TEST (Controls, UltraSwitchRestartsTheSwitchSequence)
{
    {
        // Off (the default): the switch starts on, the attachment turns it off, and that click
        // notification starts the sequence once.
        EditorFixture f;
        f.processor->modelSwitchCountdown.store (0);
        auto& e = f.open();
        EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 15);
        EXPECT_FALSE (e.ultraButton.getToggleState());

        // A user click flips the parameter and restarts the sequence; so does automation.
        f.processor->modelSwitchCountdown.store (3);
        click (e.ultraButton);
        EXPECT_EQ (f.get ("ultraButton"), 1.0f);
        EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 15);

        f.processor->modelSwitchCountdown.store (0);
        f.set ("ultraButton", 0.0f);
        EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 15);

        // The other switches leave it alone.
        f.processor->modelSwitchCountdown.store (0);
        f.set ("OVDButton", 1.0f);
        click (e.powerButton);
        EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 0);
    }
    {
        EditorFixture f;
        f.set ("ultraButton", 1.0f);
        f.processor->modelSwitchCountdown.store (0);
        auto& e = f.open();
        EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 0) << "already on: nothing changes on opening";
        EXPECT_TRUE (e.ultraButton.getToggleState());
    }
}

TEST (Controls, PopupKnobsShowTheirValueWithSuffix)
{
    EditorFixture f;
    auto& e = f.open();
    struct Case
    {
        FadeinPopupSlider* knob;
        const char* id;
        float value;
        const char* text;
    };
    for (auto c : {Case{e.intrimKnob.get(), "intrimKnob", 0.0f, "0.0 dB"}, Case{e.outtrimKnob.get(), "outtrimKnob", -3.5f, "-3.5 dB"},
             Case{e.drymixKnob.get(), "drymixKnob", 100.0f, "100.000 %"}, Case{e.lpKnob.get(), "lpKnob", 20000.0f, "20000.0 Hz"},
             Case{e.hpKnob.get(), "hpKnob", 20.0f, "20.0 Hz"}})
    {
        f.set (c.id, c.value);
        EXPECT_EQ (c.knob->getTextFromValue (c.knob->getValue()), c.text);
    }
}

TEST (Controls, BubbleJoinsTheTopLevelOnEnterAndLeavesOnExit)
{
    EditorFixture f;
    auto& e = f.open();
    auto& knob = *e.intrimKnob;
    auto& bubble = knob.popup;
    EXPECT_EQ (bubble.getParentComponent(), nullptr);

    knob.mouseEnter (mouseEventOn (knob, {}, 0));
    ASSERT_EQ (bubble.getParentComponent(), &e); // the editor is the top level off-screen
    EXPECT_EQ (e.getIndexOfChildComponent (&bubble), e.getNumChildComponents() - 1 - 1) << "in front of the children (the corner grip stays on top)";
    EXPECT_TRUE (bubble.isVisible());
    EXPECT_LT (bubble.getAlpha(), 0.01f) << "fades in from 0";
    // Left of the knob, pointing at it.
    const auto knobArea = e.getLocalArea (&knob, knob.getLocalBounds());
    EXPECT_LT (bubble.getBounds().getCentreX(), knobArea.getX());
    EXPECT_GT (bubble.getBottom(), knobArea.getY());
    EXPECT_LT (bubble.getY(), knobArea.getBottom());

    int w = 0, h = 0;
    bubble.getContentSize (w, h);
    EXPECT_EQ (w, 69);
    EXPECT_EQ (h, 25);

    // A second enter while fully shown does not restart the fade.
    bubble.setAlpha (1.0f);
    knob.mouseEnter (mouseEventOn (knob, {}, 0));
    EXPECT_FLOAT_EQ (bubble.getAlpha(), 1.0f);
    EXPECT_EQ (bubble.getParentComponent(), &e);

    // The text follows the value: what the bubble paints changes with it.
    auto paintBubble = [&bubble]
    {
        juce::Image image (juce::Image::ARGB, 69, 25, true);
        juce::Graphics g (image);
        bubble.paintContent (g, 69, 25);
        return image;
    };
    f.set ("intrimKnob", 0.0f);
    const auto atZero = paintBubble();
    f.set ("intrimKnob", -11.0f);
    EXPECT_GT (maxPixelDifference (atZero, paintBubble()), 0);

    knob.mouseExit (mouseEventOn (knob, {}, 0));
    EXPECT_FALSE (bubble.isVisible());
    EXPECT_EQ (bubble.getParentComponent(), nullptr);
    // Only one real bubble per knob: entering again re-attaches the same one.
    knob.mouseEnter (mouseEventOn (knob, {}, 0));
    EXPECT_EQ (bubble.getParentComponent(), &e);
    knob.mouseExit (mouseEventOn (knob, {}, 0));
}

TEST (Controls, PresetButtonsAreWiredAndTheBoxUsesThePresetLook)
{
    EditorFixture f;
    auto& e = f.open();
    EXPECT_EQ (&e.presetBox.getLookAndFeel(), &e.presetLookAndFeel);
    EXPECT_EQ (&e.presetBox.presetManager, f.processor->presetManager.get());
    for (auto* b : {&e.saveButton, &e.deleteButton, &e.previousPresetButton, &e.nextPresetButton})
        EXPECT_TRUE ((bool) b->onClick) << b->getName();
}
