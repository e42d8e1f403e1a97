// What the window asks to repaint on its own: nothing while the published values stay put,
// the strips while they move, and nothing while the window is minimised or hidden. The editor
// sits in a top-level window whose peer is a stand-in for the window system: it ticks at a
// 60 Hz display refresh as a real window does, counts the repaints it is asked for and can be
// minimised, so no display is needed.

#include "EditorTestSupport.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace tavo::testing;

namespace
{
class CountingPeer : public juce::ComponentPeer,
                     private juce::Timer
{
public:
    CountingPeer (juce::Component& c, int flags)
        : ComponentPeer (c, flags)
    {
        startTimerHz (60);
    }

    ~CountingPeer() override { stopTimer(); }

    int repaints = 0;
    bool minimised = false;

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool shouldBeMinimised) override { minimised = shouldBeMinimised; }
    bool isMinimised() const override { return minimised; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override { ++repaints; }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software"}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    void timerCallback() override
    {
        vBlankListeners.call ([] (auto& l)
            { l.onVBlank(); });
    }

    juce::Rectangle<int> bounds;
};

struct CountingWindow : juce::Component
{
    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new CountingPeer (*this, flags); }
    CountingPeer& peer() { return *static_cast<CountingPeer*> (getPeer()); }
};

struct ShownEditor : EditorFixture
{
    CountingWindow window;
    RuzirirarAudioProcessorEditor& editor;

    ShownEditor()
        : editor (open())
    {
        window.setSize (editor.getWidth(), editor.getHeight());
        window.addAndMakeVisible (editor);
        window.setVisible (true);
        window.addToDesktop (0);
        settle();
    }

    // Runs until the strips have caught up with the values (a loaded machine may hold the
    // refresh ticks up): a stretch without repaints.
    void settle()
    {
        for (int i = 0; i < 20 && repaintsDuring (std::chrono::milliseconds (150)) > 0; ++i)
        {
        }
    }

    ~ShownEditor()
    {
        window.removeFromDesktop();
        window.removeChildComponent (&editor);
    }

    // Runs the message loop (the window's refresh ticks) for a while, calling `change` every 20 ms;
    // returns the repaints asked for meanwhile.
    int repaintsDuring (std::chrono::milliseconds duration, std::function<void (int)> change = {})
    {
        window.peer().repaints = 0;
        runFor (duration, std::move (change));
        return window.peer().repaints;
    }

    static void runFor (std::chrono::milliseconds duration, std::function<void (int)> change = {})
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        auto nextChange = std::chrono::steady_clock::now();
        for (int step = 0; std::chrono::steady_clock::now() < end;)
        {
            if (change && std::chrono::steady_clock::now() >= nextChange)
            {
                change (step++);
                nextChange += std::chrono::milliseconds (20);
            }
            deliverPendingMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // Moves the needle and both meters to another frame at every step.
    void moveEverything (int step)
    {
        const float v = (step % 2 == 0) ? 0.2f : 0.8f;
        processor->driveIndicator.store (v);
        processor->levelLeft.value.store (v);
        processor->levelRight.value.store (1.0f - v);
    }
};
} // namespace

TEST (IdleRepaint, SteadyValuesRepaintNothingMovingOnesRepaintTheStrips)
{
    ShownEditor f;
    f.processor->driveIndicator.store (0.9f);
    f.processor->levelLeft.value.store (0.3f);
    f.settle();

    EXPECT_EQ (f.repaintsDuring (std::chrono::seconds (1)), 0) << "repaints with nothing changing";

    // A value that moves within one frame changes nothing on screen either.
    EXPECT_EQ (f.repaintsDuring (std::chrono::milliseconds (300), [&] (int step)
                   { f.processor->driveIndicator.store (step % 2 == 0 ? 0.9f : 0.9001f); }),
        0);

    const int moving = f.repaintsDuring (std::chrono::milliseconds (500), [&] (int step)
        { f.moveEverything (step); });
    // Three strips, a new frame every 20 ms: up to 75 repaints; a loaded machine delivers fewer
    // refresh ticks, so only some of them are asked for.
    EXPECT_GT (moving, 10);
}

TEST (IdleRepaint, MinimisedOrHiddenWindowsRepaintNothingWhileValuesMove)
{
    ShownEditor f;
    auto move = [&] (int step)
    { f.moveEverything (step); };

    f.window.peer().setMinimised (true);
    EXPECT_EQ (f.repaintsDuring (std::chrono::milliseconds (500), move), 0) << "minimised";
    f.window.peer().setMinimised (false);
    EXPECT_GT (f.repaintsDuring (std::chrono::milliseconds (600), move), 0) << "shown again";

    f.editor.setVisible (false);
    EXPECT_EQ (f.repaintsDuring (std::chrono::milliseconds (500), move), 0) << "hidden";
    f.editor.setVisible (true);
    EXPECT_GT (f.repaintsDuring (std::chrono::milliseconds (600), move), 0) << "shown again";
}
