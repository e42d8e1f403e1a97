#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

/**
    Decodes the editor's large images on background threads as soon as a processor exists in a
    plug-in wrapper, so
    that opening the first editor does not wait for about 110 MB of PNG decoding (the needle
    strip alone takes longer than the whole opening should). The images are held while any
    processor exists and handed to the framework's image cache when an editor opens; the cache
    then serves the editor's look-and-feels and strips as if they had decoded them themselves.

    Any thread may retain, release and publish; the workers only decode (no shared state of the
    framework); the results are handed over under a mutex. One instance per process.
*/
class ArtworkPreloader : private juce::DeletedAtShutdown
{
public:
    static ArtworkPreloader& getInstance();

    // A processor was created: starts decoding unless the images are held or being decoded.
    void retain();
    // A processor went away: with no processor left the images are dropped (once decoded).
    void release();
    // Waits for the decoding and puts the images into the image cache where they are missing.
    void publish();
    // Waits until no decoding runs.
    void waitUntilDecoded();

    // Bytes of decoded pixels held (the strips and the background).
    size_t heldBytes();

private:
    ArtworkPreloader() = default;
    ~ArtworkPreloader() override;

    void decodeAll();

    std::mutex mutex;
    std::condition_variable decoded;
    int users = 0;
    bool decoding = false;
    std::vector<juce::Image> held;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (ArtworkPreloader)
};
} // namespace tavo
