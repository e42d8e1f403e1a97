/*
 * Hands out pointer-and-size pairs for embedded artwork, and manages and measures the decoded
 * copies in JUCE's image cache. The accessors decode nothing themselves; a PNG's data pointer also
 * serves as its cache key, so the byte count at the end can find an image again without decoding
 * it. The window calls share one counter and one timer: an open stops a pending release, and the
 * close that brings the counter to zero starts it. Counter and timer have no lock, so those calls
 * belong on the message thread.
 */
#include "EditorImages.h"

#include "BinaryData.h"

#include <malloc.h>

#include <cstddef>

namespace tavo
{
// Made at build time from resources/images by tools/framepack.
namespace framepacks
{
    // A const at namespace scope has internal linkage in C++ unless declared extern, so without
    // that word these names would not refer to the generated arrays.
    extern const char background[], knob_bipolar[], knob_ring_reverse[], knob_ring[], knob_drive[], knob_output[], vu_needle[];
    extern const std::size_t backgroundSize, knob_bipolarSize, knob_ring_reverseSize, knob_ringSize, knob_driveSize,
        knob_outputSize, vu_needleSize;
} // namespace framepacks

namespace images
{
    EmbeddedImage background()
    {
        return {BinaryData::background_png, BinaryData::background_pngSize};
    }
    EmbeddedImage knobBipolar()
    {
        return {BinaryData::knob_bipolar_png, BinaryData::knob_bipolar_pngSize};
    }
    EmbeddedImage knobRingReverse()
    {
        return {BinaryData::knob_ring_reverse_png, BinaryData::knob_ring_reverse_pngSize};
    }
    EmbeddedImage knobRing()
    {
        return {BinaryData::knob_ring_png, BinaryData::knob_ring_pngSize};
    }
    EmbeddedImage knobDrive()
    {
        return {BinaryData::knob_drive_png, BinaryData::knob_drive_pngSize};
    }
    EmbeddedImage knobOutput()
    {
        return {BinaryData::knob_output_png, BinaryData::knob_output_pngSize};
    }
    EmbeddedImage lampMode()
    {
        return {BinaryData::lamp_mode_png, BinaryData::lamp_mode_pngSize};
    }
    EmbeddedImage switchUltra()
    {
        return {BinaryData::switch_ultra_png, BinaryData::switch_ultra_pngSize};
    }
    EmbeddedImage switchPower()
    {
        return {BinaryData::switch_power_png, BinaryData::switch_power_pngSize};
    }
    EmbeddedImage iconSave()
    {
        return {BinaryData::icon_save_png, BinaryData::icon_save_pngSize};
    }
    EmbeddedImage iconDelete()
    {
        return {BinaryData::icon_delete_png, BinaryData::icon_delete_pngSize};
    }
    EmbeddedImage iconPrevious()
    {
        return {BinaryData::icon_previous_png, BinaryData::icon_previous_pngSize};
    }
    EmbeddedImage iconNext()
    {
        return {BinaryData::icon_next_png, BinaryData::icon_next_pngSize};
    }
    EmbeddedImage vuNeedle()
    {
        return {BinaryData::vu_needle_png, BinaryData::vu_needle_pngSize};
    }
    EmbeddedImage meterBar()
    {
        return {BinaryData::meter_bar_png, BinaryData::meter_bar_pngSize};
    }
} // namespace images

namespace frames
{
    FramePack background()
    {
        return {framepacks::background, framepacks::backgroundSize};
    }
    FramePack knobBipolar()
    {
        return {framepacks::knob_bipolar, framepacks::knob_bipolarSize};
    }
    FramePack knobRingReverse()
    {
        return {framepacks::knob_ring_reverse, framepacks::knob_ring_reverseSize};
    }
    FramePack knobRing()
    {
        return {framepacks::knob_ring, framepacks::knob_ringSize};
    }
    FramePack knobDrive()
    {
        return {framepacks::knob_drive, framepacks::knob_driveSize};
    }
    FramePack knobOutput()
    {
        return {framepacks::knob_output, framepacks::knob_outputSize};
    }
    FramePack vuNeedle()
    {
        return {framepacks::vu_needle, framepacks::vu_needleSize};
    }
} // namespace frames

namespace
{
    // Counts whole lines including any padding: a stride of 400 bytes over 50 lines gives 20000. A
    // null image, which is what a cache miss returns, has no pixels to map and counts as 0.
    std::size_t pixelBytes (const juce::Image& image)
    {
        if (image.isNull())
            return 0;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        return (std::size_t) pixels.lineStride * (std::size_t) pixels.height;
    }
} // namespace

namespace
{
    int openWindows = 0;

    class ArtworkRelease;
    ArtworkRelease* releaseInstance = nullptr;

    // Made again after a shutdown of the framework (a host that loads the plug-in anew).
    class ArtworkRelease : private juce::Timer,
                           private juce::DeletedAtShutdown
    {
    public:
        // The framework owns the object through DeletedAtShutdown, so callers must not delete it
        // or keep the reference past shutdown.
        static ArtworkRelease& get()
        {
            if (releaseInstance == nullptr)
                releaseInstance = new ArtworkRelease();
            return *releaseInstance;
        }
        // Clearing the pointer lets get() make a new object; otherwise it would return the deleted
        // one.
        ~ArtworkRelease() override { releaseInstance = nullptr; }

        // Starting a timer that already runs restarts its countdown, so the grace period counts
        // from the latest call.
        void schedule() { startTimer (artworkGraceMilliseconds); }
        void cancel() { stopTimer(); }

    private:
        void timerCallback() override
        {
            // A juce::Timer repeats until stopped; this makes each schedule fire once.
            stopTimer();
            if (openWindows > 0)
                return;
            // Must come before the trim, which can return only memory that has already been freed.
            // Images still referenced outside the cache stay in it.
            juce::ImageCache::releaseUnusedImages();
            // Decoding leaves large blocks on the heap's free lists (the allocator then keeps
            // frame-sized blocks off mmap): hand them back.
            malloc_trim (0);
        }
    };
} // namespace

void windowOpened()
{
    ++openWindows;
    ArtworkRelease::get().cancel();
}

void windowClosed()
{
    // With two windows open, the first close takes the count from 2 to 1 and schedules nothing;
    // the second reaches 0 and starts the timer. An unmatched close leaves the count at 0 rather
    // than negative.
    if (openWindows > 0 && --openWindows == 0)
        ArtworkRelease::get().schedule();
}

std::size_t cachedArtworkBytes()
{
    using namespace images;
    std::size_t bytes = 0;
    // The key repeats the one ImageCache::getFromMemory derives from the data address, so the two
    // must stay in step. A new image accessor has to be added to this list to be counted.
    for (const auto& image : {background(), knobBipolar(), knobRingReverse(), knobRing(), knobDrive(), knobOutput(), lampMode(),
             switchUltra(), switchPower(), iconSave(), iconDelete(), iconPrevious(), iconNext(), vuNeedle(), meterBar()})
        bytes += pixelBytes (juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) image.data));
    // The key depends on the pixel format, so each frame is looked up under both: a pack of 10
    // frames takes 20 lookups, and those that miss add 0.
    for (const auto& pack : {frames::background(), frames::knobBipolar(), frames::knobRingReverse(), frames::knobRing(),
             frames::knobDrive(), frames::knobOutput(), frames::vuNeedle()})
        for (int k = 0; k < pack.getNumFrames(); ++k)
            for (auto format : {juce::Image::ARGB, juce::Image::RGB})
                bytes += pixelBytes (juce::ImageCache::getFromHashCode (pack.cacheKeyOf (k, format)));
    return bytes;
}
} // namespace tavo
