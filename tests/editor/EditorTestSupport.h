#pragma once

// An editor on a processor, with its settings files in a folder of its own: XDG_CONFIG_HOME
// and XDG_CONFIG_DIRS point into a fresh temporary folder for the fixture's lifetime, so no
// test writes the settings of another or anything outside the temp folder.

#include "editor/EditorImages.h"
#include "editor/PluginEditor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace juce
{
// The Linux message loop's single step (juce_linux_Messaging.cpp); the plug-in builds run
// without modal loops, so tests deliver posted messages with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavo::testing
{
// Delivers every message already posted to the message thread (posted clicks, async updates).
inline void deliverPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A click as the user makes it: posted, then delivered.
inline void click (juce::Button& button)
{
    button.triggerClick();
    deliverPendingMessages();
}

// Sets an environment variable for the guard's lifetime.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const juce::String& value)
        : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (variable.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (variable.c_str());
    }

private:
    std::string variable;
    std::optional<std::string> previous;
};

struct SettingsFolders
{
    // The process id keeps test programs that ctest runs side by side out of each other's folders.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("tavo-editor-test-" + juce::String (::getpid()), "");
    juce::File userConfig = root.getChildFile ("config");
    juce::File commonConfig = root.getChildFile ("xdg");
    bool created = root.createDirectory() && userConfig.createDirectory() && commonConfig.createDirectory();
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", userConfig.getFullPathName()};
    ScopedEnvironment configDirs{"XDG_CONFIG_DIRS", commonConfig.getFullPathName() + ":/nonexistent"};

    juce::File userFile() const { return userConfig.getChildFile ("TAVO/TAVO.settings"); }
    juce::File commonFile() const { return commonConfig.getChildFile ("TAVO/TAVO.settings"); }

    // Writes "sizeRatio" into the common file as the editor would.
    void storeRatio (double ratio) const
    {
        auto options = RuzirirarAudioProcessorEditor::sizeSettingsOptions();
        juce::PropertiesFile file (commonFile(), options);
        file.setValue ("sizeRatio", ratio);
        ASSERT_TRUE (file.save());
    }

    ~SettingsFolders() { root.deleteRecursively(); }
};

struct EditorFixture : ProcessorFixture
{
    SettingsFolders folders;
    std::unique_ptr<RuzirirarAudioProcessorEditor> editor;

    RuzirirarAudioProcessorEditor& open()
    {
        close();
        editor = std::make_unique<RuzirirarAudioProcessorEditor> (*processor);
        return *editor;
    }

    void close() { editor.reset(); }

    ~EditorFixture() { close(); }
};

// Largest difference of any channel over all pixels (both images the same size), or 256 when
// the sizes differ.
inline int maxPixelDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return 256;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            worst = std::max ({worst, std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                std::abs (ca.getBlue() - cb.getBlue()), std::abs (ca.getAlpha() - cb.getAlpha())});
        }
    return worst;
}

// Frame `frame` of a strip of `numFrames` frames, drawn stretched into width x height as a
// fresh transparent image: what a correct drawing of that frame looks like.
inline juce::Image expectedFrame (const juce::Image& strip, int numFrames, int frame, int width, int height,
    const juce::Image& under = {})
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    if (under.isValid())
        g.drawImageAt (under, 0, 0);
    const int frameHeight = strip.getHeight() / numFrames;
    g.drawImage (strip, 0, 0, width, height, 0, frame * frameHeight, strip.getWidth(), frameHeight);
    return image;
}

inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
}
} // namespace tavo::testing
