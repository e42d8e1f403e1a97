#pragma once

#include "FramePack.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace tavo
{
/** One embedded image: its bytes in BinaryData. */
struct EmbeddedImage
{
    const char* data;
    int size;

    // Decoded through the image cache, which hands out the same image while it is held.
    juce::Image get() const { return juce::ImageCache::getFromMemory (data, size); }
};

namespace images
{
    EmbeddedImage background();
    EmbeddedImage knobBipolar();
    EmbeddedImage knobRingReverse();
    EmbeddedImage knobRing();
    EmbeddedImage knobDrive();
    EmbeddedImage knobOutput();
    EmbeddedImage lampMode();
    EmbeddedImage switchUltra();
    EmbeddedImage switchPower();
    EmbeddedImage iconSave();
    EmbeddedImage iconDelete();
    EmbeddedImage iconPrevious();
    EmbeddedImage iconNext();
    EmbeddedImage vuNeedle();
    EmbeddedImage meterBar();
} // namespace images

// The background and the large film strips frame by frame (the same pixels as the PNGs above):
// the editor decodes only the frames it shows, at the time it shows them.
namespace frames
{
    FramePack background();
    FramePack knobBipolar();
    FramePack knobRingReverse();
    FramePack knobRing();
    FramePack knobDrive();
    FramePack knobOutput();
    FramePack vuNeedle();
} // namespace frames

// Every editor calls windowOpened when it is made and windowClosed when it goes. A few seconds
// after the last one closed (a quick reopen finds everything still decoded), the image cache
// lets go of every image no window holds and the freed memory goes back to the system.
// Message thread.
void windowOpened();
void windowClosed();
constexpr int artworkGraceMilliseconds = 3000;

// Bytes of decoded pixels of the embedded artwork (every image above and every frame decoded
// from a pack through the image cache) that the framework's image cache holds now: what the
// editors' images cost. The cache lets an image go a few seconds after nothing else holds it.
// Message thread.
std::size_t cachedArtworkBytes();
} // namespace tavo
