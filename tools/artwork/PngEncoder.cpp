/*
 * Turns a juce::Image into a complete PNG file in memory, as true colour or with a palette. Pixels
 * are read as plain RGBA, then either copied channel by channel or mapped to palette indices
 * packed into bytes. Each row gets a leading filter byte, the rows are compressed as one zlib
 * stream, and the result is wrapped in checksummed chunks in the order PNG demands. Nothing
 * depends on time or on unordered containers, so equal pixels give equal bytes.
 */
#include "PngEncoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace tavo::artwork
{
namespace
{
    using Rgba = std::array<uint8_t, 4>;

    // CRC-32 as PNG uses it, one table lookup per byte. The value is inverted on entry and exit,
    // so passing an earlier result as `crc` continues that checksum over more data.
    uint32_t crc32 (const uint8_t* data, size_t size, uint32_t crc = 0)
    {
        // Built on the first call and reused. Entry n is the remainder left after shifting the
        // byte n through the reflected polynomial, lowest bit first.
        static const auto table = []
        {
            std::array<uint32_t, 256> t{};
            for (uint32_t n = 0; n < 256; ++n)
            {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }();

        crc ^= 0xffffffffu;
        for (size_t i = 0; i < size; ++i)
            crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
        return crc ^ 0xffffffffu;
    }

    // PNG stores its integers with the high byte first: 258 becomes 0, 0, 1, 2.
    void putBigEndian (std::vector<uint8_t>& out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((uint8_t) (v >> shift));
    }

    // Writes length, type, payload and CRC. `type` must have at least four characters, of which
    // exactly four are copied.
    void writeChunk (juce::MemoryOutputStream& out, const char* type, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> chunk;
        putBigEndian (chunk, (uint32_t) payload.size());
        chunk.insert (chunk.end(), type, type + 4);
        chunk.insert (chunk.end(), payload.begin(), payload.end());
        // The length counts the payload alone, while the CRC covers type and payload but not the
        // length, hence the offset of 4. An empty payload still gets a CRC over its type.
        const auto crc = crc32 (chunk.data() + 4, chunk.size() - 4);
        putBigEndian (chunk, crc);
        out.write (chunk.data(), chunk.size());
    }

    // Returns the pixels row by row without padding, so pixel (x, y) is at y * width + x whatever
    // the line stride of the bitmap.
    std::vector<Rgba> readPixels (const juce::Image& image)
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
        std::vector<Rgba> pixels ((size_t) (image.getWidth() * image.getHeight()));
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // getPixelColour un-premultiplies, which PNG wants.
                const auto c = bitmap.getPixelColour (x, y);
                pixels[(size_t) (y * image.getWidth() + x)] = {c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha()};
            }
        return pixels;
    }

    // Fully transparent pixels all become one entry, whatever colour they carried.
    Rgba canonical (Rgba p)
    {
        return p[3] == 0 ? Rgba{0, 0, 0, 0} : p;
    }

    // Squared colour difference scaled by the mean alpha of both, plus the weighted alpha term.
    // Two opaque colours 10 apart in red score 100 * 510 / 510 = 100; the same gap in alpha alone
    // scores 200. Colour differences between nearly transparent pixels therefore count for little.
    int distance (const Rgba& a, const Rgba& b)
    {
        // Alpha weighs double: an edge that changes its coverage shows more than one that changes its tint.
        int d = 0;
        for (int i = 0; i < 3; ++i)
            d += (a[i] - b[i]) * (a[i] - b[i]) * (a[3] + b[3]) / 510;
        return d + 2 * (a[3] - b[3]) * (a[3] - b[3]);
    }

    // Palette: the exact colours when they fit; otherwise the most frequent colours of a coarse
    // (5-bit) grid, each cell represented by its most frequent member, and every pixel mapped to the
    // nearest entry. Ties break on the colour value, so the result never depends on container order.
    std::vector<Rgba> buildPalette (const std::vector<Rgba>& pixels, size_t maxEntries)
    {
        std::map<Rgba, size_t> counts;
        for (auto p : pixels)
            ++counts[canonical (p)];

        if (counts.size() <= maxEntries)
        {
            // The map iterates in colour order, so this palette comes out sorted like the reduced
            // one below.
            std::vector<Rgba> palette;
            for (auto& [colour, count] : counts)
                palette.push_back (colour);
            return palette;
        }

        // A shift of 5 keeps 3 bits per channel for small palettes, 3 keeps 5 bits. Red 200 lands
        // in cell 6 or cell 25 respectively; the wider cells stop a few close shades from taking
        // all 16 entries.
        const int shift = maxEntries <= 16 ? 5 : 3;
        std::map<Rgba, std::pair<size_t, Rgba>> cells; // cell -> (total count, most frequent member)
        std::map<Rgba, size_t> bestInCell;
        for (auto& [colour, count] : counts)
        {
            Rgba cell{(uint8_t) (colour[0] >> shift), (uint8_t) (colour[1] >> shift), (uint8_t) (colour[2] >> shift), (uint8_t) (colour[3] >> shift)};
            auto& entry = cells[cell];
            entry.first += count;
            // Strictly greater, so among equally frequent colours the lowest stays, as `counts` is
            // visited in ascending order.
            if (count > bestInCell[cell])
            {
                bestInCell[cell] = count;
                entry.second = colour;
            }
        }

        std::vector<std::pair<size_t, Rgba>> ranked;
        for (auto& [cell, entry] : cells)
            ranked.push_back ({entry.first, entry.second});
        // Ranks cells by the pixels they hold in total, not by the count of their representative.
        std::sort (ranked.begin(), ranked.end(), [] (auto& a, auto& b)
            { return a.first != b.first ? a.first > b.first : a.second < b.second; });

        std::vector<Rgba> palette;
        for (size_t i = 0; i < ranked.size() && palette.size() < maxEntries; ++i)
            palette.push_back (ranked[i].second);
        // Back to colour order after the cut; the rank only decides which entries survive.
        std::sort (palette.begin(), palette.end());
        return palette;
    }

    // Tries the five PNG filters on each row and keeps the one with the smallest sum of absolute
    // residuals, a usual guess at what deflates best. Output rows are one byte longer than the
    // input, for the filter type. `rowBytes` must not be zero.
    std::vector<uint8_t> filterRows (const std::vector<uint8_t>& raw, size_t rowBytes, size_t bytesPerPixel)
    {
        const size_t height = raw.size() / rowBytes;
        std::vector<uint8_t> out;
        out.reserve (height * (rowBytes + 1));
        std::vector<uint8_t> zero (rowBytes, 0), candidate (rowBytes), best (rowBytes);

        for (size_t y = 0; y < height; ++y)
        {
            const uint8_t* row = raw.data() + y * rowBytes;
            // The row above the first counts as all zeros, as the PNG standard defines it.
            const uint8_t* up = y > 0 ? raw.data() + (y - 1) * rowBytes : zero.data();
            long bestScore = -1;
            uint8_t bestType = 0;

            for (uint8_t type = 0; type < 5; ++type)
            {
                long score = 0;
                for (size_t i = 0; i < rowBytes; ++i)
                {
                    // a is the same channel of the pixel to the left, b the byte above and c the
                    // one above left. They come from the unfiltered data, which is what a decoder
                    // has rebuilt by then.
                    const int a = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
                    const int b = up[i];
                    const int c = i >= bytesPerPixel ? up[i - bytesPerPixel] : 0;
                    int predictor = 0;
                    switch (type)
                    {
                        case 1:
                            predictor = a;
                            break;
                        case 2:
                            predictor = b;
                            break;
                        case 3:
                            predictor = (a + b) / 2;
                            break;
                        case 4:
                        {
                            // Paeth: picks the neighbour closest to a + b - c. With a = 10, b =
                            // 20, c = 15 the estimate is 15, so c wins. Ties must go to a, then b,
                            // then c, or decoders would rebuild other values.
                            const int p = a + b - c, pa = std::abs (p - a), pb = std::abs (p - b), pc = std::abs (p - c);
                            predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                            break;
                        }
                        default:
                            break;
                    }
                    // The difference wraps modulo 256 and a decoder adds it back the same way. The
                    // score reads it as signed: 255 means -1 and costs 1.
                    candidate[i] = (uint8_t) (row[i] - predictor);
                    score += candidate[i] < 128 ? candidate[i] : 256 - candidate[i];
                }
                // On a tie the lower filter type stays. After the swap `candidate` holds an old
                // row, which the next type overwrites completely.
                if (bestScore < 0 || score < bestScore)
                {
                    bestScore = score;
                    bestType = type;
                    best.swap (candidate);
                }
            }

            out.push_back (bestType);
            out.insert (out.end(), best.begin(), best.end());
        }
        return out;
    }
} // namespace

const char* describe (PngFormat format)
{
    switch (format)
    {
        case PngFormat::rgb:
            return "8-bit RGB, no alpha";
        case PngFormat::rgba:
            return "8-bit RGBA";
        case PngFormat::indexed8:
            return "8-bit indexed";
        case PngFormat::indexed4:
            return "4-bit indexed";
    }
    return "";
}

// Colour type 2 is RGB, 6 is RGBA and 3 is indexed. The rgb format simply drops alpha without
// blending, so it suits opaque images.
juce::MemoryBlock encodePng (const juce::Image& image, PngFormat format)
{
    const auto width = (size_t) image.getWidth();
    const auto height = (size_t) image.getHeight();
    const auto pixels = readPixels (image);

    std::vector<uint8_t> raw;
    size_t rowBytes = 0, bytesPerPixel = 1;
    uint8_t bitDepth = 8, colourType = 0;
    std::vector<Rgba> palette;

    if (format == PngFormat::rgb || format == PngFormat::rgba)
    {
        bytesPerPixel = format == PngFormat::rgb ? 3 : 4;
        colourType = format == PngFormat::rgb ? 2 : 6;
        rowBytes = width * bytesPerPixel;
        raw.reserve (rowBytes * height);
        for (auto p : pixels)
            raw.insert (raw.end(), p.begin(), p.begin() + (long) bytesPerPixel);
    }
    else
    {
        const size_t maxEntries = format == PngFormat::indexed4 ? 16 : 256;
        bitDepth = format == PngFormat::indexed4 ? 4 : 8;
        colourType = 3;
        palette = buildPalette (pixels, maxEntries);

        // Remembers the entry found for each distinct colour, so the linear palette search runs
        // once per colour rather than once per pixel.
        std::map<Rgba, uint8_t> lookup;
        auto indexOf = [&] (Rgba p)
        {
            p = canonical (p);
            if (auto it = lookup.find (p); it != lookup.end())
                return it->second;
            size_t best = 0;
            for (size_t i = 1; i < palette.size(); ++i)
                if (distance (p, palette[i]) < distance (p, palette[best]))
                    best = i;
            return lookup[p] = (uint8_t) best;
        };

        const size_t pixelsPerByte = 8 / bitDepth;
        // Rounds up to whole bytes: 5 pixels at 4 bits take 3 bytes, the last half unused.
        rowBytes = (width + pixelsPerByte - 1) / pixelsPerByte;
        raw.assign (rowBytes * height, 0);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x)
            {
                const auto index = indexOf (pixels[y * width + x]);
                // The leftmost pixel goes into the high bits. At 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0; at 8 bits the shift is always 0. The OR relies on `raw` starting out
                // zeroed.
                const auto shift = (unsigned) ((pixelsPerByte - 1 - x % pixelsPerByte) * bitDepth);
                raw[y * rowBytes + x / pixelsPerByte] |= (uint8_t) (index << shift);
            }
    }

    // Palette rows are not filtered (the residuals of indices carry no meaning); others choose.
    std::vector<uint8_t> filtered;
    // Unfiltered rows still need their type byte, 0.
    if (colourType == 3)
    {
        for (size_t y = 0; y < height; ++y)
        {
            filtered.push_back (0);
            filtered.insert (filtered.end(), raw.begin() + (long) (y * rowBytes), raw.begin() + (long) ((y + 1) * rowBytes));
        }
    }
    else
    {
        filtered = filterRows (raw, rowBytes, bytesPerPixel);
    }

    juce::MemoryOutputStream compressed;
    {
        // Without window bits JUCE writes a zlib stream, the wrapper IDAT requires, not a gzip
        // file. The stream has to be finished before `compressed` is read, hence the flush and the
        // inner scope.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (filtered.data(), filtered.size());
        zlib.flush();
    }

    juce::MemoryOutputStream out;
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.write (signature, sizeof (signature));

    std::vector<uint8_t> header;
    putBigEndian (header, (uint32_t) width);
    putBigEndian (header, (uint32_t) height);
    // The three zeros select deflate, the standard filter set and no interlacing, which completes
    // the 13 bytes of IHDR.
    header.insert (header.end(), {bitDepth, colourType, 0, 0, 0});
    writeChunk (out, "IHDR", header);

    if (colourType == 3)
    {
        // PLTE holds only RGB, so alpha goes into tRNS at the same index. Both must come before
        // IDAT, and tRNS after PLTE.
        std::vector<uint8_t> plte, trns;
        for (auto& entry : palette)
        {
            plte.insert (plte.end(), entry.begin(), entry.begin() + 3);
            trns.push_back (entry[3]);
        }
        // The transparency table may stop at the last entry that is not opaque.
        while (!trns.empty() && trns.back() == 255)
            trns.pop_back();
        writeChunk (out, "PLTE", plte);
        if (!trns.empty())
            writeChunk (out, "tRNS", trns);
    }

    const auto* data = static_cast<const uint8_t*> (compressed.getData());
    writeChunk (out, "IDAT", std::vector<uint8_t> (data, data + compressed.getDataSize()));
    writeChunk (out, "IEND", {});
    return out.getMemoryBlock();
}
} // namespace tavo::artwork
