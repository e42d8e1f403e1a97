// tavo-framepack: turns a film-strip PNG into a frame pack, the form in which the editor embeds
// its large strips so that one frame decodes without the others.
//
//   tavo-framepack <strip.png> <frames> <symbol> <out.cpp>
//
// writes a C++ source defining `const char tavo::framepacks::<symbol>[]` and
// `const std::size_t tavo::framepacks::<symbol>Size`. The pack holds the strip's own 8-bit RGB or RGBA values, frame by frame, each frame its own
// zlib stream (see src/editor/FramePack.h for the layout). A strip whose alpha is 255
// everywhere is stored as RGB. Runs at build time, so it uses libpng and zlib only.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Strip
{
    std::uint32_t width = 0, height = 0, channels = 0;
    bool decodedWithAlpha = false;    // the framework decodes the PNG as ARGB
    std::vector<std::uint8_t> pixels; // rows of width * channels bytes
};

bool fail (const std::string& message)
{
    std::fprintf (stderr, "tavo-framepack: %s\n", message.c_str());
    return false;
}

int failed (const std::string& message)
{
    fail (message);
    return 1;
}

bool readStrip (const char* path, Strip& strip)
{
    FILE* file = std::fopen (path, "rb");
    if (file == nullptr)
        return fail (std::string ("cannot open ") + path);

    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
    if (info == nullptr || setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_read_struct (&png, &info, nullptr);
        std::fclose (file);
        return fail (std::string ("cannot decode ") + path);
    }
    png_init_io (png, file);
    png_read_info (png, info);

    // The same expansions as the framework's decoder, so the values are the ones it sees.
    const int bitDepth = png_get_bit_depth (png, info);
    const int colourType = png_get_color_type (png, info);
    if (bitDepth == 16)
        png_set_strip_16 (png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
        png_set_expand (png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);
    if (png_get_valid (png, info, PNG_INFO_tRNS))
        png_set_expand (png);
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling (png);
    png_read_update_info (png, info);

    strip.width = png_get_image_width (png, info);
    strip.height = png_get_image_height (png, info);
    const bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid (png, info, PNG_INFO_tRNS);
    std::vector<std::uint8_t> rgba ((size_t) strip.width * strip.height * 4);
    std::vector<png_bytep> rows (strip.height);
    for (std::uint32_t y = 0; y < strip.height; ++y)
        rows[y] = rgba.data() + (size_t) y * strip.width * 4;
    png_read_image (png, rows.data());
    png_read_end (png, nullptr);
    png_destroy_read_struct (&png, &info, nullptr);
    std::fclose (file);

    bool opaque = true;
    for (size_t i = 3; i < rgba.size() && opaque; i += 4)
        opaque = rgba[i] == 0xff;

    strip.decodedWithAlpha = hasAlpha;
    strip.channels = hasAlpha && !opaque ? 4 : 3;
    if (strip.channels == 4)
    {
        strip.pixels = std::move (rgba);
        return true;
    }
    strip.pixels.resize ((size_t) strip.width * strip.height * 3);
    for (size_t p = 0, n = (size_t) strip.width * strip.height; p < n; ++p)
        std::memcpy (strip.pixels.data() + p * 3, rgba.data() + p * 4, 3);
    return true;
}

void put32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: tavo-framepack <strip.png> <frames> <symbol> <out.cpp>\n");
        return 2;
    }
    const long frames = std::strtol (argv[2], nullptr, 10);
    Strip strip;
    if (!readStrip (argv[1], strip))
        return 1;
    if (frames < 1 || strip.height % (std::uint32_t) frames != 0)
        return failed ("the strip's height is not a whole number of frames");

    const std::uint32_t frameHeight = strip.height / (std::uint32_t) frames;
    const size_t frameBytes = (size_t) strip.width * frameHeight * strip.channels;

    std::vector<std::vector<std::uint8_t>> compressed ((size_t) frames);
    for (long k = 0; k < frames; ++k)
    {
        auto& out = compressed[(size_t) k];
        uLongf size = compressBound ((uLong) frameBytes);
        out.resize (size);
        if (compress2 (out.data(), &size, strip.pixels.data() + (size_t) k * frameBytes, (uLong) frameBytes, 9) != Z_OK)
            return failed ("compression failed");
        out.resize (size);
    }

    std::vector<std::uint8_t> pack;
    const char magic[8] = {'T', 'A', 'V', 'O', 'F', 'R', 'M', '1'};
    pack.insert (pack.end(), magic, magic + 8);
    put32 (pack, strip.width);
    put32 (pack, frameHeight);
    put32 (pack, (std::uint32_t) frames);
    put32 (pack, strip.channels);
    put32 (pack, strip.decodedWithAlpha ? 1u : 0u);
    std::uint32_t offset = 0;
    for (const auto& frame : compressed)
    {
        put32 (pack, offset);
        offset += (std::uint32_t) frame.size();
    }
    put32 (pack, offset);
    for (const auto& frame : compressed)
        pack.insert (pack.end(), frame.begin(), frame.end());

    // Octal escapes, so no byte can run on into the next one.
    std::string source = "// Made by tavo-framepack from " + std::string (argv[1]) + ".\n#include <cstddef>\n\nnamespace tavo::framepacks\n{\n";
    const std::string symbol = argv[3];
    source += "extern const char " + symbol + "[];\nextern const std::size_t " + symbol + "Size;\n";
    source += "alignas (8) const char " + symbol + "[] =\n";
    char escape[8];
    for (size_t i = 0; i < pack.size(); ++i)
    {
        if (i % 64 == 0)
            source += i == 0 ? "    \"" : "\"\n    \"";
        std::snprintf (escape, sizeof (escape), "\\%03o", (unsigned) pack[i]);
        source += escape;
    }
    source += "\";\nconst std::size_t " + symbol + "Size = " + std::to_string (pack.size()) + ";\n} // namespace tavo::framepacks\n";

    FILE* file = std::fopen (argv[4], "wb");
    if (file == nullptr || std::fwrite (source.data(), 1, source.size(), file) != source.size() || std::fclose (file) != 0)
        return failed (std::string ("cannot write ") + argv[4]);
    return 0;
}
