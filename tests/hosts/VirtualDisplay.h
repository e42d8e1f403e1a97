#pragma once

// An X display for tests that put windows on a desktop: $DISPLAY when the caller has one, or
// else a private Xvfb started on first use and kept for the rest of the program. Also what a
// host application does before it opens windows (thread-safe Xlib, an X error handler that
// logs instead of exiting), and a JUCE-free look at the server: its windows and their pixels,
// through the program's own X connection.
//
// Message thread only; everything here allocates and waits for the server.

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavo::hosts
{
struct XWindowInfo
{
    unsigned long id = 0;
    unsigned long client = 0;    // the resource base of the connection that made it
    std::string name;            // WM_NAME, empty when it has none
    juce::Rectangle<int> bounds; // on the root window
    bool viewable = false;       // mapped, and so are all its ancestors
};

class VirtualDisplay
{
public:
    // The program's display, started on the first call; null when there is none, with the
    // reason in `whyNot` and `notInstalled` true when it is only that Xvfb is missing (and no
    // $DISPLAY is set). Sets DISPLAY for this process and its children.
    static VirtualDisplay* get (std::string& whyNot, bool& notInstalled);
    // The same for a test: when there is none, skips the current test (Xvfb missing) or fails
    // it fatally (the display would not start) and returns null, for the caller to return.
    static VirtualDisplay* getOrSkip();

    // A private Xvfb of its own with a screen of this size ("1920x1080"), for a test that needs
    // a particular screen; DISPLAY is left as it is. Null when it cannot start, with the reason.
    static std::unique_ptr<VirtualDisplay> startSeparate (const std::string& screen, std::string& whyNot);

    const std::string& getName() const noexcept { return name; }

    // The screen's size.
    juce::Rectangle<int> screenBounds() const;

    // Puts the pointer at this place of the screen, as a user's hand would.
    void movePointer (juce::Point<int> to) const;

    // The descendants of a window (of the root when 0), depth first in stacking order: a
    // later window lies above an earlier one.
    std::vector<XWindowInfo> windows (unsigned long under = 0) const;

    // The topmost viewable window with exactly this name.
    std::optional<XWindowInfo> findViewableWindow (const std::string& windowName) const;

    // What the server shows in this area of the screen.
    juce::Image capture (juce::Rectangle<int> area) const;

    // X protocol errors reported to any connection of this program so far (logged to stderr).
    static int errorCount() noexcept;

    ~VirtualDisplay();
    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

private:
    VirtualDisplay() = default;

    std::string name;
    void* connection = nullptr; // ::Display*
    bool separate = false;
};

// The colours of an image: how many distinct ones, and the share of its pixels the most common
// one covers (1 for an image of one colour).
struct ColourCount
{
    int distinctColours = 0;
    double dominantShare = 1.0;
};
ColourCount countColours (const juce::Image&);

} // namespace tavo::hosts
