#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace tavo
{
/**
    A film strip stored frame by frame, so that one frame decodes without the rest of the strip.
    The build makes each pack from the strip's PNG (tools/framepack); a decoded frame holds
    exactly the pixels the framework's PNG decoder gives for that frame of the strip.

    Layout (little-endian): "TAVOFRM1"; u32 width, frame height, frame count, stored channels
    (3: RGB, the strip is opaque; 4: RGBA with straight alpha), 1 when the PNG decodes with an
    alpha channel; frame count + 1 u32 offsets of each frame's zlib stream from the end of that
    table; the streams, each holding the frame's rows.

    A view of bytes that outlive it (embedded data); decoding allocates the image and may run
    on any thread.
*/
class FramePack
{
public:
    FramePack() = default;
    // Bytes that do not hold a whole pack give an invalid one.
    FramePack (const void* data, std::size_t size) noexcept;

    bool isValid() const noexcept { return numFrames > 0; }
    int getWidth() const noexcept { return width; }
    int getFrameHeight() const noexcept { return frameHeight; }
    int getNumFrames() const noexcept { return numFrames; }
    // No pixel of any frame is translucent.
    bool isOpaque() const noexcept { return channels == 3; }
    // What the PNG decodes to: ARGB when it has an alpha channel, else RGB.
    juce::Image::PixelFormat getNaturalFormat() const noexcept { return decodesWithAlpha ? juce::Image::ARGB : juce::Image::RGB; }
    // The address of the bytes: equal packs have equal identities.
    const void* identity() const noexcept { return bytes; }
    std::size_t getSizeInBytes() const noexcept { return size; }

    // Decodes frame `index` (clamped to the frames) as ARGB or RGB; RGB only for an opaque
    // pack. A null image for an invalid pack or a damaged frame. Allocates.
    juce::Image decodeFrame (int index, juce::Image::PixelFormat format) const;
    juce::Image decodeFrame (int index) const { return decodeFrame (index, getNaturalFormat()); }

    // Decodes through the framework's image cache: editors share the frame while any holds it,
    // and the cache lets it go a few seconds after the last one did.
    juce::Image getCachedFrame (int index) const { return getCachedFrame (index, getNaturalFormat()); }
    juce::Image getCachedFrame (int index, juce::Image::PixelFormat format) const;
    // The key under which getCachedFrame files frame `index` in `format` in the image cache.
    juce::int64 cacheKeyOf (int index, juce::Image::PixelFormat format) const noexcept;

private:
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    int width = 0, frameHeight = 0, numFrames = 0, channels = 0;
    bool decodesWithAlpha = false;
    const std::uint8_t* offsets = nullptr;
    const std::uint8_t* streams = nullptr;
};
} // namespace tavo
