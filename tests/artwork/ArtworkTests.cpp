// The embedded artwork: every image decodes to the size and frame layout the editor relies on,
// and the frames show what the controls need (pointer, needle, bar, rings, two states).

#include "BinaryData.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
// The image cache runs a timer, so the tests need the message manager.
class JuceEnvironment : public ::testing::Environment
{
public:
    // googletest calls this once before the first test, so the message manager already exists when
    // an image first enters the cache.
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    // The order matters: the cached images go while the message manager is still alive. The tests
    // hold images only in local variables, so by now the cache is their sole owner and can let go
    // of them.
    void TearDown() override
    {
        juce::ImageCache::releaseUnusedImages();
        juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, before the tests run. googletest takes ownership of the
// object and deletes it, so the pointer is kept only to give the call a place to happen.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

struct ImageCase
{
    const char* name;
    const char* data;
    // Length in bytes of the encoded PNG, not of its pixels.
    int size;
    // Width and height are those of the whole strip. Frames are stacked from top to bottom, so
    // height is frames times frameHeight: 130 frames of 64 rows make the 8320 of knob_bipolar.png.
    int width, height, frames, frameHeight;
};

// The sizes are written out rather than read from the images, so artwork exported with another
// size or frame count fails the layout test. The other tests take their frame counts from here.
const ImageCase imageCases[] = {
    {"background.png", BinaryData::background_png, BinaryData::background_pngSize, 2822, 1103, 1, 1103},
    {"knob_bipolar.png", BinaryData::knob_bipolar_png, BinaryData::knob_bipolar_pngSize, 64, 8320, 130, 64},
    {"knob_ring_reverse.png", BinaryData::knob_ring_reverse_png, BinaryData::knob_ring_reverse_pngSize, 64, 3840, 60, 64},
    {"knob_ring.png", BinaryData::knob_ring_png, BinaryData::knob_ring_pngSize, 64, 3840, 60, 64},
    {"knob_drive.png", BinaryData::knob_drive_png, BinaryData::knob_drive_pngSize, 279, 16896, 64, 264},
    {"knob_output.png", BinaryData::knob_output_png, BinaryData::knob_output_pngSize, 264, 16640, 64, 260},
    {"lamp_mode.png", BinaryData::lamp_mode_png, BinaryData::lamp_mode_pngSize, 81, 168, 2, 84},
    {"switch_ultra.png", BinaryData::switch_ultra_png, BinaryData::switch_ultra_pngSize, 99, 202, 2, 101},
    {"switch_power.png", BinaryData::switch_power_png, BinaryData::switch_power_pngSize, 183, 380, 2, 190},
    {"icon_save.png", BinaryData::icon_save_png, BinaryData::icon_save_pngSize, 60, 120, 2, 60},
    {"icon_delete.png", BinaryData::icon_delete_png, BinaryData::icon_delete_pngSize, 60, 120, 2, 60},
    {"icon_previous.png", BinaryData::icon_previous_png, BinaryData::icon_previous_pngSize, 60, 120, 2, 60},
    {"icon_next.png", BinaryData::icon_next_png, BinaryData::icon_next_pngSize, 60, 120, 2, 60},
    {"vu_needle.png", BinaryData::vu_needle_png, BinaryData::vu_needle_pngSize, 752, 22272, 64, 348},
    {"meter_bar.png", BinaryData::meter_bar_png, BinaryData::meter_bar_pngSize, 128, 1102, 38, 29},
};

// Compares the text of the names. The reference points into the static table and stays valid; an
// unknown name throws, which googletest reports as a failure of the calling test.
const ImageCase& imageCase (const juce::String& name)
{
    for (auto& c : imageCases)
        if (name == c.name)
            return c;
    throw std::runtime_error ("no such image");
}

// Goes through the cache, so loading the same entry again can reuse the decoded pixels. Data that
// cannot be decoded gives an invalid image, which the layout test checks for.
juce::Image load (const ImageCase& c)
{
    return juce::ImageCache::getFromMemory (c.data, c.size);
}

// Reads every pixel of one frame (un-premultiplied).
struct Frame
{
    int width = 0, height = 0;
    // Row by row from the top left, width * height entries; at() relies on this order and does no
    // range check.
    std::vector<juce::Colour> pixels;

    juce::Colour at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }
};

// Copies the frame out, so it outlives the bitmap access. Bitmap coordinates are relative to the
// mapped section: frame 2 of vu_needle.png starts at strip row 2 * 348 = 696, yet is read from y =
// 0. The index must be below the number of frames.
Frame frameOf (const juce::Image& strip, int frames, int index)
{
    Frame f;
    f.width = strip.getWidth();
    f.height = strip.getHeight() / frames;
    const juce::Image::BitmapData bitmap (strip, 0, index * f.height, f.width, f.height);
    f.pixels.reserve ((size_t) (f.width * f.height));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.pixels.push_back (bitmap.getPixelColour (x, y));
    return f;
}

// The alpha limit keeps faint antialiased edges out, which may be pure white in colour but hardly
// visible.
bool isWhite (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getRed() > 225 && c.getGreen() > 225 && c.getBlue() > 225;
}

// The weights add up to 1, so the result runs from 0 to 255. Alpha is ignored; a caller comparing
// translucent pixels must weight by it.
float luminance (juce::Colour c)
{
    return 0.299f * c.getRed() + 0.587f * c.getGreen() + 0.114f * c.getBlue();
}

// Angle of a point about the frame centre, in degrees clockwise from the top.
float angleOf (const Frame& f, float x, float y)
{
    // atan2 gets x before y, which puts zero at the top and makes angles grow clockwise; the half
    // pixel moves to the pixel's centre. In a 64 by 64 frame, pixel (63, 31) lies 31.5 right and
    // 0.5 up, about 89 degrees. The jump from 180 to -180 is at the bottom, outside the -135 to
    // 135 degrees the controls use.
    return juce::radiansToDegrees (std::atan2 (x + 0.5f - f.width * 0.5f, f.height * 0.5f - (y + 0.5f)));
}

struct AngleRange
{
    // When this is zero the other fields mean nothing: low and high keep their out-of-range
    // starting values, and centroid reads as straight up. Callers check the count first.
    int count = 0;
    float low = 1000.0f, high = -1000.0f, centroid = 0.0f;
};

// The centroid is the angle of the mean position of the white pixels, not the mean of their
// angles, so one stray pixel barely moves it, while low and high follow the outermost pixels.
AngleRange whiteAngles (const Frame& f)
{
    AngleRange r;
    double sx = 0, sy = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (isWhite (f.at (x, y)))
            {
                const float a = angleOf (f, (float) x, (float) y);
                r.low = std::min (r.low, a);
                r.high = std::max (r.high, a);
                sx += x;
                sy += y;
                ++r.count;
            }
    if (r.count > 0)
        r.centroid = angleOf (f, (float) (sx / r.count), (float) (sy / r.count));
    return r;
}
} // namespace

TEST (EmbeddedImages, DecodeToTheirSizeAndFrameLayout)
{
    for (auto& c : imageCases)
    {
        SCOPED_TRACE (c.name);
        const auto image = load (c);
        // Stops the test here, since the size of an image that failed to decode says nothing.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // Needed besides the next check, whose division drops the remainder: a strip of 8321 rows
        // would still give 64 for 130 frames.
        EXPECT_EQ (image.getHeight() % c.frames, 0);
        EXPECT_EQ (image.getHeight() / c.frames, c.frameHeight);
    }
}

TEST (EmbeddedImages, BackgroundIsOpaqueAndStripsCarryAlpha)
{
    // The editor paints the background as an opaque panel; everything else lies over it.
    EXPECT_FALSE (load (imageCase ("background.png")).hasAlphaChannel());
    for (auto& c : imageCases)
        if (juce::String (c.name) != "background.png" && juce::String (c.name) != "vu_needle.png")
        {
            SCOPED_TRACE (c.name);
            // Only the top left pixel of the first frame is sampled.
            const auto frame = frameOf (load (c), c.frames, 0);
            EXPECT_EQ (frame.at (0, 0).getAlpha(), 0) << "corners show the panel through";
        }
}

TEST (EmbeddedFont, BecomesATypefaceWithGlyphs)
{
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::preset_font_ttf, BinaryData::preset_font_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Karmilla");
    const auto font = juce::Font (typeface).withHeight (46.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "Default", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    // Measures the drawn shapes, whereas the string width below comes from the advance widths. A
    // font with spacing but empty glyphs would pass that check and fail this one.
    EXPECT_GT (outline.getBounds().getWidth(), 46.0f) << "the letters have outlines";
    EXPECT_GT (font.getStringWidthFloat ("Default"), 46.0f);
}

TEST (LargeKnobs, PointerTurnsFromLowerLeftOverTheTopToLowerRight)
{
    for (const char* name : {"knob_drive.png", "knob_output.png"})
    {
        SCOPED_TRACE (name);
        const auto& c = imageCase (name);
        const auto strip = load (c);
        float previous = -1000.0f;
        for (int f = 0; f < c.frames; ++f)
        {
            const auto pointer = whiteAngles (frameOf (strip, c.frames, f));
            ASSERT_GT (pointer.count, 20) << "frame " << f;
            // From -135 to 135 degrees in 63 steps is about 4.3 degrees a frame, so a minimum of 2
            // leaves room for rounding but catches repeated or swapped frames.
            EXPECT_GT (pointer.centroid, previous + 2.0f) << "frame " << f;
            EXPECT_LT (pointer.high - pointer.low, 20.0f) << "one pointer, frame " << f;
            previous = pointer.centroid;
        }
        EXPECT_NEAR (whiteAngles (frameOf (strip, c.frames, 0)).centroid, -135.0f, 4.0f);
        // The top belongs to frame 32, with 32 steps before it and 31 after. An even turn over all
        // 63 steps would put this frame at about 2.1 degrees, just outside the tolerance.
        EXPECT_NEAR (whiteAngles (frameOf (strip, c.frames, 32)).centroid, 0.0f, 2.0f);
        EXPECT_NEAR (whiteAngles (frameOf (strip, c.frames, 63)).centroid, 135.0f, 4.0f);
    }
}

TEST (SmallRings, LitArcCoversTheValueUpToTheLastFrameShown)
{
    // The knob drawing shows frames 0..58 of a ring strip and 0..128 of the bipolar one; the
    // last frame shown must reach the ring's end. Expected arcs in degrees from the top.
    struct RingCase
    {
        const char* name;
        // Both ends are included. Frames with nothing lit are left out, as they have no arc to
        // measure; the last loop of this test covers them.
        int first, last;
        std::function<std::pair<float, float> (int)> expectedArc;
    };
    // Frame 29 of knob_ring.png is lit from -135 to 0 degrees, and the same frame of the reverse
    // ring from 0 to 135. The bipolar strip holds two runs: frames 1 to 64 grow leftwards from the
    // top, 66 to 129 rightwards. std::min holds the final frame at the full arc already reached
    // one frame earlier.
    const RingCase cases[] = {
        {"knob_ring.png", 1, 59, [] (int f)
            { return std::pair{-135.0f, -135.0f + 270.0f * (float) std::min (f, 58) / 58.0f}; }},
        {"knob_ring_reverse.png", 0, 57, [] (int f)
            { return std::pair{-135.0f + 270.0f * (float) f / 58.0f, 135.0f}; }},
        {"knob_bipolar.png", 1, 64, [] (int f)
            { return std::pair{-135.0f * (float) f / 64.0f, 0.0f}; }},
        {"knob_bipolar.png", 66, 129, [] (int f)
            { return std::pair{0.0f, 135.0f * (float) std::min (f - 65, 63) / 63.0f}; }},
    };

    for (auto& rc : cases)
    {
        SCOPED_TRACE (rc.name);
        const auto& c = imageCase (rc.name);
        const auto strip = load (c);
        for (int f = rc.first; f <= rc.last; ++f)
        {
            const auto lit = whiteAngles (frameOf (strip, c.frames, f));
            const auto [from, to] = rc.expectedArc (f);
            ASSERT_GT (lit.count, 0) << "frame " << f;
            EXPECT_NEAR (lit.low, from, 3.0f) << "frame " << f;
            EXPECT_NEAR (lit.high, to, 3.0f) << "frame " << f;
        }
    }

    // At the top of the range the ring is as full as the strip's final frame.
    for (auto [name, shown, final] : {std::tuple{"knob_ring.png", 58, 59}, std::tuple{"knob_bipolar.png", 128, 129}})
    {
        const auto& c = imageCase (name);
        // Compares every pixel, so the two frames must be identical, not merely lit over the same
        // arc.
        EXPECT_EQ (frameOf (load (c), c.frames, shown).pixels, frameOf (load (c), c.frames, final).pixels) << name;
    }

    // Nothing lit where the value sits on the ring's start.
    for (auto [name, frame] : {std::pair{"knob_ring.png", 0}, std::pair{"knob_ring_reverse.png", 58}, std::pair{"knob_bipolar.png", 0}, std::pair{"knob_bipolar.png", 65}})
    {
        const auto& c = imageCase (name);
        EXPECT_EQ (whiteAngles (frameOf (load (c), c.frames, frame)).count, 0) << name << " frame " << frame;
    }
}

TEST (MeterFace, NeedleSweepsFromLeftToRight)
{
    const auto& c = imageCase ("vu_needle.png");
    const auto strip = load (c);
    // All frames are kept at once, because the shared face must be known before the needle can be
    // found in any of them.
    std::vector<Frame> frames;
    for (int f = 0; f < c.frames; ++f)
        frames.push_back (frameOf (strip, c.frames, f));

    // The face is what every frame shares; the dark needle is where a frame falls well below the
    // brightest value of that pixel over all frames. Measured in a band low on the face, under the
    // scale and its lettering (where a needle over a dark mark would vanish) and above the cover
    // that hides the pivot.
    const auto& first = frames.front();
    // Zero is the lowest luminance, so the first frame always replaces it. Frames of one strip
    // have equal size, so an index means the same pixel in each.
    std::vector<float> face ((size_t) (first.width * first.height), 0.0f);
    for (auto& f : frames)
        for (size_t i = 0; i < face.size(); ++i)
            face[i] = std::max (face[i], luminance (f.pixels[i]));

    double previous = -1.0;
    for (int f = 0; f < c.frames; ++f)
    {
        double sum = 0;
        int count = 0;
        // For 348 rows this is 261 up to and including 284. Multiplying before dividing keeps the
        // integer division from giving zero.
        for (int y = first.height * 75 / 100; y < first.height * 82 / 100; ++y)
            for (int x = 0; x < first.width; ++x)
            {
                const auto i = (size_t) (y * first.width + x);
                // The margin of 80 out of 255 ignores small differences in shading between frames.
                if (luminance (frames[(size_t) f].pixels[i]) < face[i] - 80.0f)
                {
                    sum += x;
                    ++count;
                }
            }
        ASSERT_GT (count, 20) << "frame " << f;
        const double centroid = sum / count;
        EXPECT_GT (centroid, previous) << "frame " << f;
        previous = centroid;
        if (f == 0)
            EXPECT_LT (centroid, first.width / 3.0);
        if (f == c.frames - 1)
            EXPECT_GT (centroid, first.width * 2.0 / 3.0);
    }
}

TEST (LevelMeter, LitWidthGrowsFromEmptyToFull)
{
    const auto& c = imageCase ("meter_bar.png");
    const auto strip = load (c);
    // Below zero, so that the empty first frame passes the strict growth check.
    int previous = -1;
    for (int f = 0; f < c.frames; ++f)
    {
        const auto frame = frameOf (strip, c.frames, f);
        int lit = 0;
        for (int x = 0; x < frame.width; ++x)
        {
            const auto p = frame.at (x, frame.height / 2);
            // Takes the strongest channel instead of the luminance, so a saturated colour counts
            // as lit: full blue has a luminance of only about 29.
            if (p.getAlpha() > 200 && std::max ({p.getRed(), p.getGreen(), p.getBlue()}) > 150)
                ++lit;
        }
        if (f == 0)
            EXPECT_EQ (lit, 0);
        EXPECT_GT (lit, previous) << "frame " << f;
        previous = lit;
    }
    EXPECT_GT (previous, 64) << "a full bar spans most of the frame";
}

TEST (TwoStateImages, BottomHalfIsTheLitOrPressedState)
{
    for (const char* name : {"lamp_mode.png", "switch_ultra.png", "switch_power.png", "icon_save.png", "icon_delete.png", "icon_previous.png", "icon_next.png"})
    {
        SCOPED_TRACE (name);
        const auto& c = imageCase (name);
        const auto strip = load (c);
        const auto off = frameOf (strip, 2, 0), on = frameOf (strip, 2, 1);

        auto brightness = [] (const Frame& f)
        {
            double sum = 0;
            for (auto p : f.pixels)
                sum += luminance (p) * p.getAlpha() / 255.0;
            return sum / (double) f.pixels.size();
        };
        int differing = 0;
        for (size_t i = 0; i < off.pixels.size(); ++i)
            differing += off.pixels[i] != on.pixels[i] ? 1 : 0;

        // More than a twentieth of the pixels must change, about 340 of the 6804 in a
        // lamp_mode.png frame.
        EXPECT_GT (differing, (int) off.pixels.size() / 20);
        EXPECT_GT (brightness (on), brightness (off) * 1.2);
    }
}
