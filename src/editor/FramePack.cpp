/*
 * Reads single frames out of a pack held in memory: a header, a table of offsets, then one zlib
 * stream per frame. The constructor checks header and table once, and decoding relies on those
 * checks when it slices out a stream. Decoding inflates row by row and yields either a complete
 * image or a null one. The cached path puts the image cache in front of that, keyed by frame and
 * pixel format.
 */
#include "FramePack.h"

#include <zlib.h>

#include <cstring>

namespace tavo
{
namespace
{
    constexpr char magic[8] = {'T', 'A', 'V', 'O', 'F', 'R', 'M', '1'};
    // 8 bytes of magic and five 32-bit fields: 28 bytes.
    constexpr std::size_t headerSize = sizeof (magic) + 5 * 4;

    std::uint32_t read32 (const std::uint8_t* p) noexcept
    {
        // Little-endian whatever the host, and free of alignment needs: bytes 01 02 00 00 give
        // 513.
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }
} // namespace

FramePack::FramePack (const void* data, std::size_t dataSize) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    if (p == nullptr || dataSize < headerSize || std::memcmp (p, magic, sizeof (magic)) != 0)
        return;

    const auto w = read32 (p + 8), h = read32 (p + 12), n = read32 (p + 16), c = read32 (p + 20), alpha = read32 (p + 24);
    if (w == 0 || h == 0 || n == 0 || w > 16384 || h > 16384 || n > 4096 || (c != 3 && c != 4) || alpha > 1)
        return;
    // One offset more than there are frames, so frame k ends where k + 1 starts and the last entry
    // ends the last frame. Three frames take 16 bytes.
    const std::size_t tableSize = 4 * ((std::size_t) n + 1);
    if (dataSize < headerSize + tableSize)
        return;
    const auto* table = p + headerSize;
    const std::size_t streamBytes = dataSize - headerSize - tableSize;
    // Offsets that never fall keep end - start from wrapping below zero; with the last one checked
    // against the stream bytes, every frame lies inside the data.
    for (std::uint32_t k = 0; k < n; ++k)
        if (read32 (table + 4 * k) > read32 (table + 4 * (k + 1)))
            return;
    if (read32 (table + 4 * n) > streamBytes)
        return;

    // Assigned only once every check has passed. The data is pointed to, not copied, so it must
    // outlive this object.
    bytes = p;
    size = dataSize;
    width = (int) w;
    frameHeight = (int) h;
    channels = (int) c;
    decodesWithAlpha = alpha == 1;
    offsets = table;
    streams = table + tableSize;
    numFrames = (int) n;
}

juce::Image FramePack::decodeFrame (int index, juce::Image::PixelFormat format) const
{
    // RGB has nowhere to keep alpha, so it is granted only to an opaque pack.
    if (!isValid() || (format != juce::Image::ARGB && format != juce::Image::RGB) || (format == juce::Image::RGB && !isOpaque()))
        return {};

    const int k = juce::jlimit (0, numFrames - 1, index);
    const auto start = read32 (offsets + 4 * (std::size_t) k), end = read32 (offsets + 4 * ((std::size_t) k + 1));
    const auto rowBytes = (std::size_t) width * (std::size_t) channels;

    // Left uncleared, because an image is returned only after every row has been written.
    juce::Image image (format, width, frameHeight, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // Row by row into one row of scratch; the whole stream, its checksum included, and exactly
    // one frame of rows, or no image.
    z_stream stream{};
    if (inflateInit (&stream) != Z_OK)
        return {};
    stream.next_in = const_cast<Bytef*> (streams + start);
    stream.avail_in = (uInt) (end - start);
    juce::HeapBlock<std::uint8_t> row (rowBytes);
    int status = Z_OK;
    for (int y = 0; y < frameHeight && status == Z_OK; ++y)
    {
        stream.next_out = row.get();
        stream.avail_out = (uInt) rowBytes;
        // One call may fill only part of the row, so it repeats until the row is full or the
        // status changes.
        while (stream.avail_out > 0 && status == Z_OK)
            status = inflate (&stream, Z_NO_FLUSH);
        // The stream may end only with the last row; a short row or an earlier end rejects the
        // frame. It breaks rather than returns so that inflateEnd still runs.
        if (stream.avail_out > 0 || (status != Z_OK && !(status == Z_STREAM_END && y == frameHeight - 1)))
        {
            status = Z_DATA_ERROR;
            break;
        }

        const std::uint8_t* src = row.get();
        auto* dest = pixels.getLinePointer (y);
        // The framework's PNG decoder's conversion, so the pixels are its pixels.
        if (format == juce::Image::ARGB)
            for (int x = 0; x < width; ++x, src += channels, dest += pixels.pixelStride)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
                pixel->setARGB (channels == 4 ? src[3] : (std::uint8_t) 0xff, src[0], src[1], src[2]);
                pixel->premultiply();
            }
        else
            for (int x = 0; x < width; ++x, src += channels, dest += pixels.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
    }
    // The last row must end the stream (a stream with more rows than the frame is damaged too).
    if (status == Z_OK)
    {
        // With the last row full, zlib may not have read the stream's end yet. One spare byte lets
        // it finish: still unused, the stream held exactly one frame; filled, there was more data.
        std::uint8_t extra;
        stream.next_out = &extra;
        stream.avail_out = 1;
        status = inflate (&stream, Z_NO_FLUSH);
        status = status == Z_STREAM_END && stream.avail_out == 1 ? Z_STREAM_END : Z_DATA_ERROR;
    }
    inflateEnd (&stream);
    if (status != Z_STREAM_END)
        return {};
    return image;
}

juce::int64 FramePack::cacheKeyOf (int index, juce::Image::PixelFormat format) const noexcept
{
    // The cache keys images decoded from memory by the data's address; a frame takes an address
    // inside its own pack (the offset table alone is longer than twice the frames), which no
    // other embedded data shares.
    const int k = juce::jlimit (0, juce::jmax (0, numFrames - 1), index);
    // With 10 frames, frame 3 gets the address + 4 in the natural format and + 14 in the other, so
    // the two never share an entry.
    return (juce::int64) (juce::pointer_sized_int) bytes + 1 + k + (format == getNaturalFormat() ? 0 : numFrames);
}

juce::Image FramePack::getCachedFrame (int index, juce::Image::PixelFormat format) const
{
    if (!isValid())
        return {};
    const auto key = cacheKeyOf (index, format);
    auto image = juce::ImageCache::getFromHashCode (key);
    if (image.isNull())
    {
        image = decodeFrame (index, format);
        juce::ImageCache::addImageToCache (image, key);
    }
    return image;
}
} // namespace tavo
