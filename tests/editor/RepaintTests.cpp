// What the window asks to repaint on its own: nothing while the published values stay put,
// the strips while they move, and nothing while the window is minimised or hidden; and what
// runs meanwhile: at rest no refresh listener of the editor's, so the window system's refresh
// tick can sleep. The editor sits in a top-level window whose peer is a stand-in for the window
// system: it ticks at a 60 Hz display refresh as a real window does, paints what it was asked
// to at its tick, counts the repaints the editor asks for and the refresh calls it delivers,
// and can be minimised (restored, it repaints itself whole, as an exposed window does), so no
// display is needed.

#include "EditorTestSupport.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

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

    // Repaints asked for by the editor (the whole window's own repaints not counted) and
    // ticks delivered to refresh listeners.
    int repaints = 0;
    int refreshCalls = 0;
    bool minimised = false;

    int numRefreshListeners() const { return vBlankListeners.size(); }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool shouldBeMinimised) override
    {
        if (std::exchange (minimised, shouldBeMinimised) && !shouldBeMinimised)
            pending.add (bounds.withZeroOrigin());
    }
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
    void repaint (const juce::Rectangle<int>& area) override
    {
        if (area != bounds.withZeroOrigin())
            ++repaints;
        pending.add (area);
    }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software"}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    void timerCallback() override
    {
        refreshCalls += vBlankListeners.size();
        vBlankListeners.call ([] (auto& l)
            { l.onVBlank(); });
        if (pending.isEmpty() || minimised)
            return;
        // Painted as a window paints its invalid area, into an image of the window's size.
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        juce::LowLevelGraphicsSoftwareRenderer context (image, {}, pending);
        pending.clear();
        handlePaint (context);
    }

    juce::Rectangle<int> bounds;
    juce::RectangleList<int> pending;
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

    // Moves the needle and both meters to another frame at every step, never back to a value
    // of a few steps before (steps of 0.618 around the range), so a look at any moment, at any
    // rate, finds a frame other than the last one.
    void moveEverything (int step)
    {
        const float v = (float) std::fmod (0.05 + 0.6180339887 * step, 1.0);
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

TEST (IdleRepaint, AtRestNothingOfTheEditorsRunsAtTheDisplaysRefresh)
{
    using Cadence = FilmStripRefresh::Cadence;
    ShownEditor f;
    auto& peer = f.window.peer();
    const auto refreshCallsDuring = [&] (std::chrono::milliseconds duration, std::function<void (int)> change = {})
    {
        peer.refreshCalls = 0;
        ShownEditor::runFor (duration, std::move (change));
        return peer.refreshCalls;
    };

    const auto runUntil = [] (Cadence wanted, const FilmStripRefresh& refresh)
    {
        // A loaded machine may hold the ticks up: up to three seconds.
        for (int i = 0; i < 60 && refresh.getCadence() != wanted; ++i)
            ShownEditor::runFor (std::chrono::milliseconds (50));
        return refresh.getCadence();
    };

    // Steady values: after the hand-back no refresh listener stays, so the window system's
    // tick has nobody to wake for (60 Hz, five strips: 300 calls a second if one stayed).
    // First past the first look, which finds the strips' first frames and follows them for a
    // moment: to a stretch without refresh calls, which a loaded machine may put off.
    for (int i = 0; i < 20 && (refreshCallsDuring (std::chrono::milliseconds (300)) > 0 || f.editor.stripRefresh.getCadence() != Cadence::resting); ++i)
    {
    }
    EXPECT_EQ (f.editor.stripRefresh.getCadence(), Cadence::resting);
    EXPECT_EQ (peer.numRefreshListeners(), 0);
    EXPECT_EQ (refreshCallsDuring (std::chrono::seconds (1)), 0);

    // Moving values follow the display's refresh (24 ticks in 400 ms; a loaded machine may
    // hold them up, so up to three seconds for the first ten), each strip in the frame the
    // value gives...
    int step = 0, calls = 0;
    for (int i = 0; i < 8 && calls <= 10; ++i)
        calls += refreshCallsDuring (std::chrono::milliseconds (400), [&] (int)
            { f.moveEverything (step++); });
    EXPECT_GT (calls, 10);
    EXPECT_EQ (f.editor.stripRefresh.getCadence(), Cadence::following);
    EXPECT_EQ (peer.numRefreshListeners(), 1);
    const auto aStripIsBehindItsValue = [&]
    {
        for (auto* strip : {&f.editor.indicatorStrip, &f.editor.leftMeter.valueStrip, &f.editor.rightMeter.valueStrip})
            if (strip->frameChanged())
                return true;
        return false;
    };
    f.moveEverything (3);
    for (int i = 0; i < 60 && aStripIsBehindItsValue(); ++i)
        ShownEditor::runFor (std::chrono::milliseconds (50));
    EXPECT_FALSE (aStripIsBehindItsValue());

    // ... and hand back once they have stood still (30 refreshes, half a second at 60 Hz).
    EXPECT_EQ (runUntil (Cadence::resting, f.editor.stripRefresh), Cadence::resting);
    EXPECT_EQ (peer.numRefreshListeners(), 0);

    // A change at rest is seen within the slow look and followed again.
    f.moveEverything (0);
    EXPECT_EQ (runUntil (Cadence::following, f.editor.stripRefresh), Cadence::following);
    EXPECT_FALSE (f.editor.indicatorStrip.frameChanged());
}

TEST (IdleRepaint, AMinimisedOrHiddenWindowRunsNothingUntilShownAgain)
{
    using Cadence = FilmStripRefresh::Cadence;
    ShownEditor f;
    auto& peer = f.window.peer();
    const auto move = [&] (int step)
    { f.moveEverything (step); };

    const auto sleepsWhileValuesMove = [&]
    {
        peer.refreshCalls = 0;
        ShownEditor::runFor (std::chrono::milliseconds (400), move);
        EXPECT_EQ (f.editor.stripRefresh.getCadence(), Cadence::asleep);
        EXPECT_EQ (peer.numRefreshListeners(), 0);
        peer.refreshCalls = 0;
        ShownEditor::runFor (std::chrono::milliseconds (300), move);
        EXPECT_EQ (peer.refreshCalls, 0);
    };
    // Within a second (a loaded machine may hold the ticks up), the strips follow the values.
    int step = 0;
    const auto followsSoon = [&]
    {
        for (int i = 0; i < 20 && f.editor.stripRefresh.getCadence() != Cadence::following; ++i)
            ShownEditor::runFor (std::chrono::milliseconds (50), [&] (int)
                { move (++step); });
        return f.editor.stripRefresh.getCadence() == Cadence::following && peer.numRefreshListeners() == 1;
    };

    peer.setMinimised (true);
    sleepsWhileValuesMove();
    peer.setMinimised (false); // the restored window is painted whole
    EXPECT_TRUE (followsSoon()) << "restored";

    // Minimised with still values: asleep after the next look at whether the window shows.
    f.settle();
    peer.setMinimised (true);
    for (int i = 0; i < 60 && f.editor.stripRefresh.getCadence() != Cadence::asleep; ++i)
        ShownEditor::runFor (std::chrono::milliseconds (50));
    EXPECT_EQ (f.editor.stripRefresh.getCadence(), Cadence::asleep) << "minimised, values still";
    peer.setMinimised (false);
    EXPECT_TRUE (followsSoon()) << "restored";

    f.editor.setVisible (false);
    sleepsWhileValuesMove();
    f.editor.setVisible (true);
    EXPECT_TRUE (followsSoon()) << "shown";
}

TEST (IdleRepaint, TheTooltipWindowLivesOnlyFromAControlWithATipUntilThePointerLeaves)
{
    // A tooltip window looks at the pointer eight times a second for as long as it exists.
    ShownEditor f;
    auto& peer = f.window.peer();
    auto& tooltips = f.editor.tooltipWindow;
    const auto pointerAt = [&] (juce::Point<int> inWindow)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow.toFloat(), {},
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        deliverPendingMessages();
    };
    const auto knob = f.window.getLocalArea (f.editor.driveKnob.get(), f.editor.driveKnob->getLocalBounds()).getCentre();
    const auto panel = f.window.getLocalArea (&f.editor, f.editor.getLocalBounds()).getTopLeft() + juce::Point<int> (3, 3);

    const juce::Point<int> outside (f.window.getWidth() + 20, f.window.getHeight() / 2);
    pointerAt (outside); // the pointer may be left over the place by an earlier test
    EXPECT_FALSE (tooltips.has_value()) << "before the pointer came";
    pointerAt (knob);
    EXPECT_FALSE (tooltips.has_value()) << "over a control without a tip (all of them today)";

    f.editor.driveKnob->setTooltip ("Drive");
    pointerAt (outside);
    pointerAt (knob);
    ASSERT_TRUE (tooltips.has_value()) << "over a control with a tip";
    EXPECT_EQ (&tooltips->getLookAndFeel(), &f.editor.tooltipLookAndFeel);
    pointerAt (panel);
    EXPECT_TRUE (tooltips.has_value()) << "from the control on to the panel";
    pointerAt (outside);
    EXPECT_FALSE (tooltips.has_value()) << "the pointer left the window";
    pointerAt (panel);
    EXPECT_FALSE (tooltips.has_value()) << "back over the window, no tip there";
    pointerAt (knob);
    EXPECT_TRUE (tooltips.has_value()) << "back over the control";

    // Minimised under a pointer that does not move (the window system says nothing of it).
    peer.setMinimised (true);
    for (int i = 0; i < 60 && tooltips.has_value(); ++i)
        ShownEditor::runFor (std::chrono::milliseconds (50));
    EXPECT_FALSE (tooltips.has_value()) << "minimised";
}
