#include "EditorImages.h"

#include "BinaryData.h"

#include <array>

namespace tavo
{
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

namespace
{
    // The images worth decoding ahead: the small ones decode in well under a millisecond.
    std::array<EmbeddedImage, 4> largeImages()
    {
        return {images::vuNeedle(), images::knobDrive(), images::knobOutput(), images::background()};
    }

    // The key under which the image cache files an image decoded from memory: the data's address.
    juce::int64 cacheKeyOf (const EmbeddedImage& image)
    {
        return (juce::int64) (juce::pointer_sized_int) image.data;
    }

    std::mutex instanceMutex;
    ArtworkPreloader* instance = nullptr;
} // namespace

ArtworkPreloader& ArtworkPreloader::getInstance()
{
    const std::lock_guard<std::mutex> lock (instanceMutex);
    if (instance == nullptr)
        instance = new ArtworkPreloader();
    return *instance;
}

ArtworkPreloader::~ArtworkPreloader()
{
    if (worker.joinable())
        worker.join();
    const std::lock_guard<std::mutex> lock (instanceMutex);
    instance = nullptr;
}

void ArtworkPreloader::retain()
{
    std::unique_lock<std::mutex> lock (mutex);
    ++users;
    if (decoding || !held.empty())
        return;

    decoding = true;
    lock.unlock();
    if (worker.joinable())
        worker.join(); // finished: it cleared `decoding`
    worker = std::thread ([this]
        { decodeAll(); });
}

void ArtworkPreloader::release()
{
    std::vector<juce::Image> dropped;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (users > 0 && --users == 0 && !decoding)
            dropped.swap (held);
    }
    // The pixels are freed here, outside the lock (the cache may still hold them while an
    // editor uses them).
}

void ArtworkPreloader::decodeAll()
{
    // One thread per image: the needle strip alone is most of the work.
    const auto sources = largeImages();
    std::array<juce::Image, sources.size()> results;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < sources.size(); ++i)
        threads.emplace_back ([&results, &sources, i]
            { results[i] = juce::ImageFileFormat::loadFrom (sources[i].data, (size_t) sources[i].size); });
    results[0] = juce::ImageFileFormat::loadFrom (sources[0].data, (size_t) sources[0].size);
    for (auto& t : threads)
        t.join();

    std::vector<juce::Image> dropped;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        held.assign (results.begin(), results.end());
        if (users == 0)
            dropped.swap (held);
        decoding = false;
    }
    decoded.notify_all();
}

void ArtworkPreloader::waitUntilDecoded()
{
    std::unique_lock<std::mutex> lock (mutex);
    decoded.wait (lock, [this]
        { return !decoding; });
}

void ArtworkPreloader::publish()
{
    std::vector<juce::Image> ready;
    {
        std::unique_lock<std::mutex> lock (mutex);
        decoded.wait (lock, [this]
            { return !decoding; });
        ready = held;
    }

    const auto sources = largeImages();
    for (size_t i = 0; i < ready.size() && i < sources.size(); ++i)
        if (ready[i].isValid() && !juce::ImageCache::getFromHashCode (cacheKeyOf (sources[i])).isValid())
            juce::ImageCache::addImageToCache (ready[i], cacheKeyOf (sources[i]));
}

size_t ArtworkPreloader::heldBytes()
{
    const std::lock_guard<std::mutex> lock (mutex);
    size_t bytes = 0;
    for (auto& image : held)
        if (image.isValid())
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            bytes += (size_t) pixels.lineStride * (size_t) pixels.height;
        }
    return bytes;
}
} // namespace tavo
