/*
 * Paints the plug-in panel's pictures in memory with JUCE's software renderer: a background,
 * knobs, rings, lamps, switches, icons and meters. A control with several states becomes one tall
 * image whose frames are stacked from top to bottom, and drawAssets gathers these strips in a
 * vector with a file name, frame count and PNG format. composePreview takes that vector, looks
 * strips up by name, cuts out single frames and stretches them onto the layout rectangles over the
 * background, so it needs the output of drawAssets first. Angles are in degrees clockwise from
 * straight up, and within a frame the parts are painted from the lowest layer to the highest. The
 * texture noise starts from a fixed seed and no drawing state is kept between calls.
 */
#include "Artwork.h"

#include "PanelLayout.h"

#include <cmath>
#include <cstdint>
#include <functional>

namespace tavo::artwork
{
namespace
{
    using juce::Colour;
    using juce::ColourGradient;
    using juce::Graphics;
    using juce::Path;
    using juce::Point;
    using juce::Rectangle;

    //==============================================================================
    // Small helpers

    Point<float> polar (Point<float> centre, float radius, float degrees)
    {
        // Zero degrees points up and angles grow clockwise. Because y grows downwards on screen,
        // the cosine is subtracted: 0 gives {x, y - radius} and 90 gives {x + radius, y}. Swapping
        // sine and cosine would turn each pointer, tick and label by a quarter or mirror it.
        const auto a = juce::degreesToRadians (degrees);
        return {centre.x + radius * std::sin (a), centre.y - radius * std::cos (a)};
    }

    // Takes a radius, while JUCE's ellipse calls want the enclosing box, hence the doubled width
    // and height.
    Rectangle<float> circle (Point<float> centre, float radius)
    {
        return {centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius};
    }

    // The conversion to float comes before the halving, so an odd size keeps its half pixel: a
    // width of 81 puts the centre at 40.5 from the left edge, not at 40.
    Point<float> centreOf (Rectangle<int> r)
    {
        return r.toFloat().getCentre();
    }

    // A deterministic generator (splitmix64), so the textures are the same on every run.
    struct Noise
    {
        // The seed and the whole state in one number. Two generators given the same value return
        // the same sequence.
        uint64_t state;

        // The state steps by a fixed odd constant and the shifts and multiplications scramble a
        // copy of it. The sums and products are meant to wrap around, which is well defined for
        // unsigned 64-bit values.
        uint64_t next()
        {
            uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return z ^ (z >> 31);
        }

        // Keeps the top 24 bits, which a float holds exactly, and divides by 2 to the 24th. The
        // result can be 0 but stays below 1, and paintBrushedMetal relies on that for its longest
        // streak.
        float uniform() { return (float) (next() >> 40) / (float) (1ull << 24); } // 0 .. 1
        // Runs from -1 up to just below 1. Each call uses up one value of the sequence, just as
        // uniform does.
        float signedUniform() { return 2.0f * uniform() - 1.0f; }
    };

    // The image starts fully transparent, so whatever a painter leaves untouched stays
    // see-through. The software image type keeps the pixels in ordinary memory, whatever the
    // platform's native image type is.
    juce::Image newImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }

    using FramePainter = std::function<void (Graphics&, int frame, Rectangle<float> area)>;

    // Calls the painter once per frame, with the frame's top left corner as its origin, so a
    // painter needs no knowledge of the strip. With 64 by 64 frames, frame 2 covers rows 128 to
    // 191 of the image.
    juce::Image drawStrip (int frameWidth, int frameHeight, int frames, const FramePainter& paint)
    {
        auto image = newImage (frameWidth, frameHeight * frames);
        Graphics g (image);
        for (int f = 0; f < frames; ++f)
        {
            // Brings back the strip's own origin and clip after each frame. setOrigin is relative
            // to the current origin, so without this the offsets would add up from frame to frame.
            Graphics::ScopedSaveState state (g);
            // The clip is given in strip coordinates and therefore has to be set before the origin
            // moves. It also stops a glow or shadow that is larger than its frame from running
            // into the neighbouring frames.
            g.reduceClipRegion (0, f * frameHeight, frameWidth, frameHeight);
            g.setOrigin (0, f * frameHeight);
            paint (g, f, {0.0f, 0.0f, (float) frameWidth, (float) frameHeight});
        }
        return image;
    }

    // The result refers to the strip's pixels instead of copying them, so drawing into it would
    // change the strip too.
    juce::Image frameOf (const juce::Image& strip, int frames, int index)
    {
        // The frame count must be above zero and must be the count the strip was drawn with. A
        // wrong count gives a wrong height, and each cut then straddles two frames.
        const int h = strip.getHeight() / frames;
        return strip.getClippedImage ({0, index * h, strip.getWidth(), h});
    }

    void fillRadial (Graphics& g, Point<float> centre, float radius, Colour inner, Colour outer, Point<float> focus)
    {
        // JUCE measures a radial gradient from its first point, here the focus, out to the second
        // point on the right edge. For a radius of 24 and a focus at (-6, -8) that distance is
        // about 31, while the far edge lies 34 away. The lower right therefore reaches the outer
        // colour slightly before the rim, and the upper left rim stays lighter.
        ColourGradient gradient (inner, focus, outer, centre.translated (radius, 0.0f), true);
        g.setGradientFill (gradient);
        g.fillEllipse (circle (centre, radius));
    }

    // Soft round shadow or glow: a radial fade from `colour` at `innerRadius` to nothing at `outerRadius`.
    void drawHalo (Graphics& g, Point<float> centre, float innerRadius, float outerRadius, Colour colour)
    {
        // The outer end is the same colour with zero alpha, so the fade changes opacity without
        // drifting towards another hue.
        ColourGradient gradient (colour, centre, colour.withAlpha (0.0f), centre.translated (outerRadius, 0.0f), true);
        // The extra stop holds the full colour out to the inner radius. For 29.7 and 39 it sits at
        // 0.76, and an inner radius of 0 gives a plain fade from the centre. The limit keeps the
        // stop within the gradient if the inner radius is the larger one. The outer radius must be
        // above zero, as it divides.
        gradient.addColour (juce::jlimit (0.0, 1.0, (double) (innerRadius / outerRadius)), colour);
        g.setGradientFill (gradient);
        g.fillEllipse (circle (centre, outerRadius));
    }

    // A vertical light-to-dark gradient ring, as a turned metal bezel catches light from above.
    void drawBezelRing (Graphics& g, Point<float> centre, float outerRadius, float innerRadius, Colour top, Colour bottom)
    {
        Path ring;
        ring.addEllipse (circle (centre, outerRadius));
        ring.addEllipse (circle (centre, innerRadius));
        // With the even-odd rule the inner circle becomes a hole. Both circles run in the same
        // direction, so the non-zero rule would fill the whole disc and hide what lies inside the
        // ring.
        ring.setUsingNonZeroWinding (false);
        g.setGradientFill (ColourGradient (top, centre.translated (0.0f, -outerRadius), bottom, centre.translated (0.0f, outerRadius), false));
        g.fillPath (ring);
    }

    juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height, float kerning = 0.0f)
    {
        // The kerning is a fraction of the font height, not pixels: 0.22 at a height of 34 adds
        // about 7.5 pixels between letters.
        return juce::Font (typeface).withHeight (height).withExtraKerningFactor (kerning);
    }

    // Lettering engraved into the metal: a light edge below the dark letters.
    void drawEngraved (Graphics& g, const juce::String& text, Rectangle<float> area, const juce::Font& font,
        Colour ink, juce::Justification justification = juce::Justification::centred)
    {
        g.setFont (font);
        // The light copy goes first and 1.5 pixels lower. The ink then covers it except for a thin
        // lower edge; in the other order the letters would look washed out.
        g.setColour (Colour (0x66ffffff));
        g.drawText (text, area.translated (0.0f, 1.5f), justification, false);
        g.setColour (ink);
        g.drawText (text, area, justification, false);
    }

    //==============================================================================
    // Large knobs

    void drawLargeKnob (Graphics& g, Rectangle<float> area, float radius, float angle)
    {
        // The radius is separate from the area because the frame needs room for the shadow. In the
        // 279 by 264 frame with radius 100, the shadow ends at 132 + 9 + 118 = 259, just inside
        // the bottom edge. A larger radius needs a larger frame, or the clip cuts the shadow off
        // straight.
        const auto c = area.getCentre();

        // Shadow on the panel below the knob; the light comes from the top left.
        drawHalo (g, c.translated (3.0f, 9.0f), radius * 0.86f, radius * 1.18f, Colour (0x99000000));

        // Skirt with knurled ridges that turn with the knob while the light stays put.
        g.setGradientFill (ColourGradient (Colour (0xff2c2d30), c.translated (0.0f, -radius), Colour (0xff070708), c.translated (0.0f, radius), false));
        g.fillEllipse (circle (c, radius));

        // Ridges stand 5 degrees apart, so the skirt looks the same after each 5-degree turn apart
        // from the pointer and its dot.
        constexpr int ridges = 72;
        for (int i = 0; i < ridges; ++i)
        {
            const float a = angle + 360.0f * (float) i / (float) ridges;
            // Uses the ridge's final angle on screen, knob rotation included. The value peaks at
            // -40 degrees, the upper left, so the bright area keeps its place while the ridges
            // move through it.
            const float facing = std::cos (juce::degreesToRadians (a + 40.0f)); // 1 towards the light
            // The sum runs from -6 on the far side to 86 towards the light. The lower limit
            // matters, since converting a negative float to an unsigned byte is undefined.
            const auto brightness = (uint8_t) juce::jlimit (0.0f, 255.0f, 40.0f + 46.0f * facing);
            g.setColour (Colour (brightness, brightness, (uint8_t) juce::jmin (255, brightness + 3)).withAlpha (0.85f));
            // The ridges fill the band between the shoulder's outer edge at 0.84 of the radius and
            // the rim.
            g.drawLine ({polar (c, radius * 0.845f, a), polar (c, radius * 0.985f, a)}, radius * 0.024f);
        }

        // Rim catching the light.
        g.setGradientFill (ColourGradient (Colour (0x90ffffff), c.translated (-radius * 0.6f, -radius * 0.8f), Colour (0x00ffffff), c.translated (radius * 0.3f, radius * 0.3f), false));
        // The stroke is 2 wide and centred on its circle, so a radius smaller by 1 makes its outer
        // edge meet the skirt's edge.
        g.drawEllipse (circle (c, radius - 1.0f), 2.0f);

        // Turned shoulder between skirt and cap.
        drawBezelRing (g, c, radius * 0.84f, radius * 0.78f, Colour (0xff5a5d62), Colour (0xff0b0b0c));

        // Cap: satin black, lit from the top left.
        g.setGradientFill (ColourGradient (Colour (0xff34363a), c.translated (-radius * 0.55f, -radius * 0.6f), Colour (0xff060607), c.translated (radius * 0.6f, radius * 0.65f), false));
        g.fillEllipse (circle (c, radius * 0.78f));
        {
            // The highlight is centred about 0.44 radii from the middle and reaches 0.62 further,
            // past the cap's 0.78. The clip keeps it off the shoulder and skirt, and it has to end
            // before the pointer is drawn because the dot lies outside the cap.
            Graphics::ScopedSaveState state (g);
            Path cap;
            cap.addEllipse (circle (c, radius * 0.78f));
            g.reduceClipRegion (cap);
            drawHalo (g, c.translated (-radius * 0.28f, -radius * 0.34f), 0.0f, radius * 0.62f, Colour (0x30ffffff));
            // Specular crescent along the lit edge of the cap.
            Path crescent;
            crescent.addEllipse (circle (c, radius * 0.74f));
            crescent.addEllipse (circle (c.translated (radius * 0.07f, radius * 0.09f), radius * 0.74f));
            // Two equal circles, slightly shifted, leave a crescent on each side under the
            // even-odd rule. The gradient has faded to nothing by the middle of the lower right
            // one, so the one towards the light is what shows.
            crescent.setUsingNonZeroWinding (false);
            g.setGradientFill (ColourGradient (Colour (0x58ffffff), c.translated (-radius * 0.5f, -radius * 0.5f), Colour (0x00ffffff), c.translated (radius * 0.2f, -radius * 0.1f), false));
            g.fillPath (crescent);
        }
        g.setColour (Colour (0x60000000));
        g.drawEllipse (circle (c, radius * 0.78f), 1.5f);

        // Pointer: an inlaid white line on the cap and a dot on the skirt.
        g.setColour (Colour (0x70000000));
        // The shadow's offset is added after the rotation, so it falls down and to the right at
        // any knob angle.
        g.drawLine ({polar (c, radius * 0.32f, angle).translated (1.0f, 2.0f), polar (c, radius * 0.72f, angle).translated (1.0f, 2.0f)}, radius * 0.075f);
        const auto pointer = Colour (0xfffbfbf8);
        g.setColour (pointer);
        Path line;
        line.startNewSubPath (polar (c, radius * 0.32f, angle));
        line.lineTo (polar (c, radius * 0.72f, angle));
        g.strokePath (line, juce::PathStrokeType (radius * 0.07f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The dot at 0.915 of the radius sits on the ridged skirt and shares the line's angle, so
        // both parts of the pointer turn together.
        g.fillEllipse (circle (polar (c, radius * 0.915f, angle), radius * 0.045f));
    }

    //==============================================================================
    // Small rings

    constexpr float ringStart = -135.0f, ringEnd = 135.0f;

    // The lit part runs clockwise from litFrom to litTo, both in degrees between ringStart and
    // ringEnd. The unlit track is drawn at full length in each case, and the lit part lies over
    // it.
    void drawRing (Graphics& g, Rectangle<float> area, float litFrom, float litTo)
    {
        const auto c = area.getCentre();
        // drawSmallKnobSeat paints its groove with this same radius, so the two have to change
        // together. The 8-wide glow reaches 30 from the centre, which fits the 32 available in a
        // 64-pixel frame.
        const float radius = 26.0f;

        Path track;
        track.addCentredArc (c.x, c.y, radius, radius, 0.0f, juce::degreesToRadians (ringStart), juce::degreesToRadians (ringEnd), true);
        g.setColour (Colour (0xff4a4c50));
        g.strokePath (track, juce::PathStrokeType (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

        // An empty or reversed range leaves just the dark track. Frame 0 of the forward ring ends
        // here, since both its angles are -135.
        if (litTo - litFrom < 0.01f)
            return;

        Path lit;
        lit.addCentredArc (c.x, c.y, radius, radius, 0.0f, juce::degreesToRadians (litFrom), juce::degreesToRadians (litTo), true);
        // The wide faint stroke is a glow and must come before the narrow white one, which would
        // otherwise be tinted by it.
        g.setColour (Colour (0x30ffffff));
        g.strokePath (lit, juce::PathStrokeType (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        g.setColour (Colour (0xffffffff));
        g.strokePath (lit, juce::PathStrokeType (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    // The knob drawing never shows a ring strip's last frame (it maps the range onto frames 0 to
    // N - 2), so the steps are sized to reach the ring's end at the last frame shown; the last frame
    // repeats it.
    juce::Image drawRingStrip (bool reverse)
    {
        // Position moves 270 / 58, about 4.66 degrees, per frame: frame 0 is at -135, frame 29
        // straight up at 0, and frames 58 and 59 both at 135.
        constexpr int frames = 60, lastShown = 58;
        return drawStrip (64, 64, frames, [reverse] (Graphics& g, int f, Rectangle<float> area)
            {
            const float position = ringStart + (ringEnd - ringStart) * (float) juce::jmin (f, lastShown) / (float) lastShown;
            // The reversed ring is lit from the position up to the right end, so frame 0 is full
            // and frame 58 is dark. The forward ring fills from the left end instead.
            if (reverse)
                drawRing (g, area, position, ringEnd);
            else
                drawRing (g, area, ringStart, position); });
    }

    juce::Image drawBipolarStrip()
    {
        // The frames are not one sweep from left to right. Each half starts dark at the top and
        // grows outwards: frames 0 to 64 to the left, frames 65 onwards to the right. Whoever
        // picks a frame has to choose the half by the sign of the value first.
        return drawStrip (64, 64, 130, [] (Graphics& g, int f, Rectangle<float> area)
            {
            if (f <= 64)
            {
                // The position is the start of the arc, since the range must rise towards 0. Frame
                // 20 lights from about -42 degrees to the top, and frame 64 the whole left half.
                drawRing (g, area, -135.0f * (float) f / 64.0f, 0.0f);
            }
            else
            {
                // Frames 65 to 128 are the ones shown for the upper half; 129 repeats 128.
                const int k = juce::jmin (f - 65, 63);
                // The right half has 63 steps. Frame 95 gives k = 30 and an arc from the top to
                // about 64 degrees; frame 65 gives k = 0 and no light.
                drawRing (g, area, 0.0f, 135.0f * (float) k / 63.0f);
            } });
    }

    //==============================================================================
    // Lamps and switches

    void drawLamp (Graphics& g, Rectangle<float> area, bool on)
    {
        const auto c = area.getCentre();
        // These sizes are pixels for the 81 by 84 frame and do not follow the area. The unlit
        // shadow, 39 wide from a centre 3 lower, ends at 42 + 3 + 39 = 84, exactly on the bottom
        // edge.
        const float bezel = 33.0f, lens = 24.0f;

        // The lit glow is centred and fades out at half the frame's width, so no straight cut
        // shows at the sides. The unlit lamp gets a dark shadow shifted away from the light
        // instead.
        if (on)
            drawHalo (g, c, bezel * 0.9f, area.getWidth() * 0.5f, Colour (0x7000d8ff));
        else
            drawHalo (g, c.translated (1.0f, 3.0f), bezel * 0.9f, bezel + 6.0f, Colour (0x80000000));

        drawBezelRing (g, c, bezel, lens + 3.0f, Colour (0xffeef0f2), Colour (0xff55585c));
        // The dark disc fills the ring's opening and is 3 pixels larger than the lens, which
        // leaves a thin black gap around the glass.
        g.setColour (Colour (0xff0d0e10));
        g.fillEllipse (circle (c, lens + 3.0f));

        if (on)
        {
            // The bright spot sits close to the middle when the lamp shines from within. In the
            // unlit case it moves further to the upper left, as a reflection of the outside light
            // would.
            fillRadial (g, c, lens, Colour (0xffeaffff), Colour (0xff006f88), c.translated (-3.0f, -4.0f));
            drawHalo (g, c, 0.0f, lens * 0.75f, Colour (0x9cbaf8ff));
        }
        else
        {
            fillRadial (g, c, lens, Colour (0xff7d8489), Colour (0xff2b2f33), c.translated (-6.0f, -8.0f));
        }

        // Glass highlight.
        g.setGradientFill (ColourGradient (Colour (on ? 0xb0ffffff : 0x80ffffff), c.translated (0.0f, -lens * 0.85f), Colour (0x00ffffff), c.translated (0.0f, -lens * 0.05f), false));
        g.fillEllipse (c.x - lens * 0.62f, c.y - lens * 0.88f, lens * 1.24f, lens * 0.8f);
        g.setColour (Colour (0x80000000));
        g.drawEllipse (circle (c, lens), 1.2f);
    }

    // Both states share the frame, gap and cap geometry, so switching between them changes colours
    // without moving an edge.
    void drawUltraSwitch (Graphics& g, Rectangle<float> area, bool on)
    {
        // Everything follows from the area here: a 99 by 101 frame gives a body of 85 by 87 and a
        // cap of 67 by 69. The 7-pixel margin is the room for the glow or the shadow.
        const auto body = area.reduced (7.0f).translated (0.0f, -0.5f);
        const auto cap = body.reduced (9.0f);

        if (on)
        {
            // The gradient's radius reaches the corner, about 70 pixels, so the glow is gone at
            // the corners. The middle of a side is at roughly 0.7 of that distance and keeps some
            // colour, which surrounds the button with light.
            ColourGradient glow (Colour (0x8000d8ff), area.getCentre(), Colour (0x0000d8ff), area.getTopLeft(), true);
            glow.addColour (0.55, Colour (0x6000d8ff));
            g.setGradientFill (glow);
            g.fillRoundedRectangle (area.reduced (1.0f), 14.0f);
        }
        else
        {
            g.setColour (Colour (0x70000000));
            g.fillRoundedRectangle (body.translated (1.5f, 3.5f).expanded (1.5f), 12.0f);
        }

        g.setGradientFill (ColourGradient (Colour (0xffeceef0), body.getTopLeft(), Colour (0xff4e5155), body.getBottomRight(), false));
        g.fillRoundedRectangle (body, 11.0f);
        g.setColour (Colour (0xff0c0d0f));
        // Reaches 3 pixels past the cap and is then covered by it, leaving a dark gap between cap
        // and metal frame.
        g.fillRoundedRectangle (cap.expanded (3.0f), 8.0f);

        if (on)
        {
            // The hot spot lies a fifth of the cap's height above its centre, and the radius is
            // again set by the distance to the top left corner.
            ColourGradient lit (Colour (0xffd8feff), cap.getCentre().translated (0.0f, -cap.getHeight() * 0.2f), Colour (0xff0088a8), cap.getTopLeft(), true);
            lit.addColour (0.6, Colour (0xff10c8ec));
            g.setGradientFill (lit);
        }
        else
        {
            g.setGradientFill (ColourGradient (Colour (0xff30363b), cap.getTopLeft(), Colour (0xff111416), cap.getBottomRight(), false));
        }
        g.fillRoundedRectangle (cap, 6.0f);

        g.setGradientFill (ColourGradient (Colour (on ? 0x90ffffff : 0x40ffffff), cap.getTopLeft(), Colour (0x00ffffff), cap.getTopLeft().translated (0.0f, cap.getHeight() * 0.5f), false));
        g.fillRoundedRectangle (cap.withHeight (cap.getHeight() * 0.45f).reduced (3.0f, 2.0f), 4.0f);
    }

    // Returns the outline of the stroked shape, not its centre line. drawPowerSwitch can therefore
    // fill it, and shift it, like any solid path.
    Path powerSymbol (Point<float> c, float size)
    {
        Path arc;
        // The arc covers 290 degrees and leaves 70 open at the top, where the vertical bar passes
        // through.
        arc.addCentredArc (c.x, c.y, size, size, 0.0f, juce::degreesToRadians (35.0f), juce::degreesToRadians (325.0f), true);
        // A new sub-path is needed here; continuing the old one would draw a line from the arc's
        // end to the bar.
        arc.startNewSubPath (c.x, c.y - size * 1.25f);
        arc.lineTo (c.x, c.y - size * 0.15f);
        Path stroked;
        juce::PathStrokeType (size * 0.26f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (stroked, arc);
        return stroked;
    }

    void drawPowerSwitch (Graphics& g, Rectangle<float> area, bool on)
    {
        const auto c = area.getCentre();
        // Fixed pixel sizes for the 183 by 190 frame. The unlit shadow ends at 95 + 6 + 88 = 189,
        // one pixel inside the bottom edge.
        const float bezel = 78.0f, lens = 58.0f;

        if (on)
            drawHalo (g, c, bezel * 0.9f, area.getWidth() * 0.5f, Colour (0x90ff2a10));
        else
            drawHalo (g, c.translated (2.0f, 6.0f), bezel * 0.88f, bezel + 10.0f, Colour (0x90000000));

        // Knurled chrome collar.
        drawBezelRing (g, c, bezel, lens + 8.0f, Colour (0xfff4f5f6), Colour (0xff4a4d52));
        // Lines stand 4 degrees apart and alternate dark and light, so an even count is needed for
        // the pattern to close without two equal neighbours.
        for (int i = 0; i < 90; ++i)
        {
            const float a = 4.0f * (float) i;
            g.setColour (Colour (i % 2 == 0 ? 0x28000000u : 0x22ffffffu));
            g.drawLine ({polar (c, bezel - 1.0f, a), polar (c, bezel - 6.0f, a)}, 1.6f);
        }
        // The colours run the other way round from the collar's, dark at the top and light at the
        // bottom, which makes this ring look as if it slopes inwards.
        drawBezelRing (g, c, lens + 8.0f, lens + 2.0f, Colour (0xff2a2c30), Colour (0xffb8bcc0));
        g.setColour (Colour (0xff0a0a0b));
        g.fillEllipse (circle (c, lens + 2.0f));

        if (on)
        {
            ColourGradient lit (Colour (0xffffd2b8), c.translated (-8.0f, -12.0f), Colour (0xff8a0600), c.translated (lens, 0.0f), true);
            lit.addColour (0.55, Colour (0xffff2c12));
            g.setGradientFill (lit);
        }
        else
        {
            g.setGradientFill (ColourGradient (Colour (0xff5c1410), c.translated (-14.0f, -18.0f), Colour (0xff1e0403), c.translated (lens, 0.0f), true));
        }
        g.fillEllipse (circle (c, lens));

        // The bar rises 1.25 sizes above the symbol's centre while the arc goes just 1 below it.
        // Moving the symbol 4 pixels down puts it near the middle of the lens by eye.
        const auto symbol = powerSymbol (c.translated (0.0f, 4.0f), lens * 0.42f);
        if (on)
        {
            g.setColour (Colour (0xfffff4ee));
            g.fillPath (symbol);
        }
        else
        {
            // The unlit symbol uses the same trick as drawEngraved: a light copy 1.5 pixels lower,
            // then the dark shape over it.
            g.setColour (Colour (0x30ffffff));
            g.fillPath (symbol, juce::AffineTransform::translation (0.0f, 1.5f));
            g.setColour (Colour (0xff140302));
            g.fillPath (symbol);
        }

        g.setGradientFill (ColourGradient (Colour (on ? 0xa0ffffff : 0x58ffffff), c.translated (0.0f, -lens), Colour (0x00ffffff), c.translated (0.0f, -lens * 0.1f), false));
        g.fillEllipse (c.x - lens * 0.7f, c.y - lens * 0.92f, lens * 1.4f, lens * 0.85f);
        g.setColour (Colour (0x90000000));
        g.drawEllipse (circle (c, lens), 1.5f);
    }

    //==============================================================================
    // Preset icons

    Path floppyIcon (Point<float> c)
    {
        // The side length fits the 60-pixel icon frame with 13 pixels to spare on each side. The
        // offsets below are absolute pixels, so changing this value alone would not scale the
        // window and label.
        const float s = 34.0f;
        const auto body = Rectangle<float> (s, s).withCentre (c);
        Path p;
        // Starts after the top left corner's rounding and runs clockwise. The top right corner is
        // cut off straight by 7 pixels, and the quadratic curves round the other three by 3.
        p.startNewSubPath (body.getX() + 3.0f, body.getY());
        p.lineTo (body.getRight() - 7.0f, body.getY());
        p.lineTo (body.getRight(), body.getY() + 7.0f);
        p.lineTo (body.getRight(), body.getBottom() - 3.0f);
        p.quadraticTo (body.getRight(), body.getBottom(), body.getRight() - 3.0f, body.getBottom());
        p.lineTo (body.getX() + 3.0f, body.getBottom());
        p.quadraticTo (body.getX(), body.getBottom(), body.getX(), body.getBottom() - 3.0f);
        p.lineTo (body.getX(), body.getY() + 3.0f);
        p.quadraticTo (body.getX(), body.getY(), body.getX() + 3.0f, body.getY());
        p.closeSubPath();
        // Shutter window and label, cut out of the body.
        p.addRoundedRectangle (body.getX() + 8.0f, body.getY() + 3.5f, 16.0f, 10.0f, 1.5f);
        p.addRoundedRectangle (body.getX() + 6.0f, body.getY() + 18.5f, s - 12.0f, 12.0f, 2.0f);
        // Under the even-odd rule nesting decides what is filled: the window and label lie once
        // inside the body and become holes, while the slot added next lies inside the window and
        // is solid again. The rule belongs to the whole path, so it also covers shapes added after
        // this line.
        p.setUsingNonZeroWinding (false);
        // The shutter's slot inside the window.
        p.addRectangle (body.getX() + 18.0f, body.getY() + 5.5f, 3.5f, 6.0f);
        return p;
    }

    Path binIcon (Point<float> c)
    {
        Path p;
        // Lid with its handle.
        p.addRoundedRectangle (c.x - 16.0f, c.y - 14.0f, 32.0f, 4.0f, 1.5f);
        p.addRoundedRectangle (c.x - 5.5f, c.y - 18.0f, 11.0f, 4.5f, 1.5f);
        // Tapered body with three slots.
        Path body;
        body.startNewSubPath (c.x - 13.0f, c.y - 8.0f);
        body.lineTo (c.x + 13.0f, c.y - 8.0f);
        body.lineTo (c.x + 10.5f, c.y + 17.0f);
        body.lineTo (c.x - 10.5f, c.y + 17.0f);
        body.closeSubPath();
        // The slots run from 4 above the centre to 13 below it, within the body's -8 to 17, so
        // each is enclosed by the body and becomes a hole.
        for (float dx : {-6.0f, 0.0f, 6.0f})
            body.addRoundedRectangle (c.x + dx - 1.4f, c.y - 4.0f, 2.8f, 17.0f, 1.2f);
        body.setUsingNonZeroWinding (false);
        p.addPath (body);
        // The combined path is the one that gets filled, so it needs the even-odd rule itself;
        // without it the slots would close up.
        p.setUsingNonZeroWinding (false);
        return p;
    }

    Path chevronIcon (Point<float> c, bool pointsLeft)
    {
        // The sign mirrors the shape about its centre. For a left arrow the tip is at x - 9 and
        // the two ends at x + 9.
        const float w = 9.0f, h = 15.0f, dir = pointsLeft ? 1.0f : -1.0f;
        Path line;
        line.startNewSubPath (c.x + dir * w, c.y - h);
        line.lineTo (c.x - dir * w, c.y);
        line.lineTo (c.x + dir * w, c.y + h);
        Path stroked;
        // The mitred joint keeps the tip pointed while the ends are rounded. As in powerSymbol,
        // the result is an outline to be filled.
        juce::PathStrokeType (6.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded).createStrokedPath (stroked, line);
        return stroked;
    }

    // Makes a two-frame strip: frame 0 in grey, frame 1 in white with a faint edge. The shape
    // function gets the frame's centre and is held by reference, which is enough because drawStrip
    // has finished painting when it returns.
    juce::Image drawIcon (const std::function<Path (Point<float>)>& shape)
    {
        return drawStrip (60, 60, 2, [&shape] (Graphics& g, int f, Rectangle<float> area)
            {
            const auto path = shape (area.getCentre());
            if (f == 1)
            {
                g.setColour (Colour (0x40ffffff));
                // The stroke is centred on the outline, so 1.5 pixels show outside and the inner
                // half disappears under the fill that follows.
                g.strokePath (path, juce::PathStrokeType (3.0f));
            }
            g.setColour (f == 0 ? Colour (0xff8b8f94) : Colour (0xffffffff));
            g.fillPath (path); });
    }

    //==============================================================================
    // Level meter

    constexpr int meterSegments = 37;

    // Segments 0 to 25 are green, 26 to 32 amber and 33 to 36 red. The highest limit is tested
    // first because a red segment would also pass the amber test.
    Colour segmentColour (int k)
    {
        if (k >= 33)
            return Colour (0xffff3b2f);
        if (k >= 26)
            return Colour (0xffffc02a);
        return Colour (0xff3ee38a);
    }

    // The number of lit segments is also the frame number, so the strip needs one frame more than
    // there are segments: 0 is dark and 37 is full. The area is unnamed because the coordinates
    // below are fixed for a 128 by 29 frame.
    void drawMeterBar (Graphics& g, Rectangle<float>, int litSegments)
    {
        g.setColour (Colour (0xff060708));
        g.fillRoundedRectangle (6.0f, 7.0f, 116.0f, 15.0f, 2.5f);
        for (int k = 0; k < meterSegments; ++k)
        {
            // A 2-pixel segment and a 1-pixel gap repeat every 3 pixels. The last one starts at 9
            // + 3 * 36 = 117 and ends at 119, inside the recess that ends at 122.
            const Rectangle<float> segment (9.0f + 3.0f * (float) k, 9.0f, 2.0f, 11.0f);
            const auto colour = segmentColour (k);
            if (k < litSegments)
            {
                g.setColour (colour);
                g.fillRect (segment);
                g.setColour (colour.interpolatedWith (juce::Colours::white, 0.55f));
                g.fillRect (segment.withHeight (2.0f));
            }
            else
            {
                // Unlit segments keep 18 percent of their own colour, so the green, amber and red
                // zones can be told apart on a dark meter.
                g.setColour (colour.interpolatedWith (Colour (0xff0b0c0d), 0.82f));
                g.fillRect (segment);
            }
        }
    }

    //==============================================================================
    // Compression meter face

    constexpr float vuSweep = 48.0f; // needle travel either side of vertical, in degrees
    // In the coordinates of the 752 by 348 face: centred from left to right and 92 pixels below
    // the bottom edge. The scale, needle and cover are measured from this point, so moving it
    // moves them together.
    const Point<float> vuPivot{376.0f, 440.0f};

    float vuAngle (float position) // 0 left end .. 1 right end
    {
        // Position 0.5 is upright. The 10 mark at 0.28 gives -48 + 96 * 0.28, about -21 degrees.
        // Scale marks and needle both use this conversion, which keeps them in agreement.
        return -vuSweep + 2.0f * vuSweep * position;
    }

    void drawVuFace (Graphics& g, Rectangle<float> area, const juce::Typeface::Ptr& typeface)
    {
        // Backlit ivory, darker towards the bottom; the gradients run along one axis only, which keeps
        // the 64 copies of the face cheap to store.
        g.setGradientFill (ColourGradient (Colour (0xfff6ead0), 0.0f, 0.0f, Colour (0xffe2cfa2), 0.0f, area.getHeight(), false));
        g.fillRect (area);

        const auto& c = vuPivot;
        const float scaleRadius = 300.0f;

        // Red band over the heavy-compression end.
        Path red;
        // The radius is 5 larger and the stroke 10 wide, so the band covers 300 to 310 and rests
        // on the outside of the scale line. It ends at 0.28, the position of the 10 mark.
        red.addCentredArc (c.x, c.y, scaleRadius + 5.0f, scaleRadius + 5.0f, 0.0f, juce::degreesToRadians (vuAngle (0.0f)), juce::degreesToRadians (vuAngle (0.28f)), true);
        g.setColour (Colour (0xffc8281c));
        g.strokePath (red, juce::PathStrokeType (10.0f));

        Path arc;
        arc.addCentredArc (c.x, c.y, scaleRadius, scaleRadius, 0.0f, juce::degreesToRadians (vuAngle (0.0f)), juce::degreesToRadians (vuAngle (1.0f)), true);
        const auto ink = Colour (0xff1b1a18);
        g.setColour (ink);
        g.strokePath (arc, juce::PathStrokeType (2.5f));

        struct Mark
        {
            float position;
            const char* text;
        };
        // The positions are fractions of the sweep and are not evenly spaced: the step from 20 to
        // 10 takes 0.28 and the step from 1 to 0 takes 0.13. Whatever drives the needle has to use
        // the same curve for the readings to be right.
        const Mark majors[] = {{0.0f, "20"}, {0.28f, "10"}, {0.42f, "7"}, {0.54f, "5"}, {0.68f, "3"}, {0.77f, "2"}, {0.87f, "1"}, {1.0f, "0"}};
        // Unlabelled ticks between the labelled ones, such as 0.35 halfway between 10 and 7. A
        // moved major mark needs its neighbours here moved too.
        const float minors[] = {0.07f, 0.14f, 0.21f, 0.35f, 0.48f, 0.61f, 0.725f, 0.82f, 0.935f};

        g.setFont (fontOf (typeface, 36.0f));
        for (auto& m : majors)
        {
            const float a = vuAngle (m.position);
            // The limit lies just above 0.28 so that the mark at the end of the red band is red as
            // well.
            const bool inRed = m.position < 0.3f;
            g.setColour (inRed ? Colour (0xffc8281c) : ink);
            g.drawLine ({polar (c, scaleRadius, a), polar (c, scaleRadius + 26.0f, a)}, 3.0f);
            g.setColour (inRed ? Colour (0xffb8231a) : ink);
            // Labels stay upright; the box's centre alone follows the arc, 50 pixels outside it.
            g.drawText (m.text, Rectangle<float> (70.0f, 40.0f).withCentre (polar (c, scaleRadius + 50.0f, a)), juce::Justification::centred, false);
        }
        g.setColour (ink);
        for (float m : minors)
        {
            const float a = vuAngle (m);
            g.drawLine ({polar (c, scaleRadius, a), polar (c, scaleRadius + 14.0f, a)}, 2.0f);
        }

        g.setFont (fontOf (typeface, 64.0f, 0.06f));
        g.drawText ("VU", Rectangle<float> (200.0f, 70.0f).withCentre ({c.x, 205.0f}), juce::Justification::centred, false);
        g.setFont (fontOf (typeface, 21.0f, 0.22f));
        g.drawText ("COMPRESSION", Rectangle<float> (300.0f, 30.0f).withCentre ({c.x, 250.0f}), juce::Justification::centred, false);
        g.setFont (fontOf (typeface, 20.0f, 0.1f));
        g.setColour (Colour (0xffb8231a));
        g.drawText ("dB", Rectangle<float> (60.0f, 30.0f).withCentre (polar (c, scaleRadius - 36.0f, vuAngle (0.05f))), juce::Justification::centred, false);

        // Shade along the top and sides, as the bezel throws over a recessed face.
        g.setGradientFill (ColourGradient (Colour (0x50000000), 0.0f, 0.0f, Colour (0x00000000), 0.0f, 22.0f, false));
        // The shading comes after the lettering so that it darkens the marks as well as the face.
        g.fillRect (area.withHeight (22.0f));
        g.setGradientFill (ColourGradient (Colour (0x40000000), 0.0f, 0.0f, Colour (0x00000000), 16.0f, 0.0f, false));
        g.fillRect (area.withWidth (16.0f));
        g.setGradientFill (ColourGradient (Colour (0x40000000), area.getRight(), 0.0f, Colour (0x00000000), area.getRight() - 16.0f, 0.0f, false));
        g.fillRect (area.withLeft (area.getRight() - 16.0f));
    }

    void drawVuNeedle (Graphics& g, float angle)
    {
        const auto& c = vuPivot;
        const float length = 338.0f;
        // Builds the needle with a given shift, so that the shadow and the needle have exactly the
        // same shape.
        auto needle = [&] (Point<float> offset)
        {
            Path p;
            // Starts 150 from the pivot, just inside the cover's radius of 152, so the blunt lower
            // end is hidden once drawVuCover has run.
            const auto base = polar (c, 150.0f, angle);
            // A unit vector at right angles to the needle. Adding and subtracting multiples of it
            // gives a width of 4.8 at the base and 1.6 at the tip.
            const auto side = polar ({0.0f, 0.0f}, 1.0f, angle + 90.0f);
            p.startNewSubPath (base + side * 2.4f);
            p.lineTo (polar (c, length, angle) + side * 0.8f);
            p.lineTo (polar (c, length, angle) - side * 0.8f);
            p.lineTo (base - side * 2.4f);
            p.closeSubPath();
            p.applyTransform (juce::AffineTransform::translation (offset));
            return p;
        };
        g.setColour (Colour (0x2a000000));
        // The shadow is moved after the needle is turned, so it falls in the same direction at
        // either end of the scale.
        g.fillPath (needle ({6.0f, 7.0f}));
        g.setColour (Colour (0xff121212));
        g.fillPath (needle ({}));
    }

    void drawVuCover (Graphics& g, Rectangle<float> area)
    {
        const auto& c = vuPivot;
        // The pivot is at y 440, so the disc's top is at 288 and 60 pixels of it show above the
        // bottom of the frame.
        const float radius = 152.0f;
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area.toNearestInt());
        g.setColour (Colour (0x40000000));
        g.fillEllipse (circle (c.translated (0.0f, -4.0f), radius + 2.0f));
        // The gradient ends at the frame's bottom edge, not at the disc's, so the full change of
        // tone happens in the part that can be seen.
        g.setGradientFill (ColourGradient (Colour (0xff2e3033), c.x, c.y - radius, Colour (0xff0c0c0d), c.x, area.getBottom(), false));
        g.fillEllipse (circle (c, radius));
        g.setColour (Colour (0x40ffffff));
        g.drawEllipse (circle (c, radius - 1.5f), 1.5f);
    }

    juce::Image drawVuStrip (const juce::Typeface::Ptr& typeface)
    {
        constexpr int frames = 64;
        auto face = newImage (752, 348);
        {
            // The scope closes the drawing context before the finished face is read by the frames
            // below.
            Graphics g (face);
            drawVuFace (g, face.getBounds().toFloat(), typeface);
        }
        return drawStrip (752, 348, frames, [&face] (Graphics& g, int f, Rectangle<float> area)
            {
            // The face is the same in each frame and is copied instead of redrawn. It must come
            // before the needle, and the needle before the cover that hides its base.
            g.drawImageAt (face, 0, 0);
            // Dividing by one less than the frame count makes frame 63 land exactly on the right
            // end. A step is 96 / 63, about 1.5 degrees.
            drawVuNeedle (g, vuAngle ((float) f / (float) (frames - 1)));
            drawVuCover (g, area); });
    }

    //==============================================================================
    // Background

    void paintBrushedMetal (juce::Image& image, Rectangle<int> area)
    {
        // The draws are taken in a fixed order, so adding or removing a single one changes the
        // grain of everything painted after it.
        Noise noise{0x7a40ull};
        // Gives direct access to the pixels, so the area has to lie inside the image. The access
        // ends with this function, before drawBackground opens a drawing context on the same
        // image.
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        // One value per pixel of a row. The buffer is reused and completely overwritten for each
        // row.
        std::vector<float> streak ((size_t) area.getWidth());

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            // Brushing: one value per row plus long streaks along it, blended smoothly.
            const float row = 2.2f * noise.signedUniform();
            int x = 0;
            float from = 3.0f * noise.signedUniform();
            while (x < area.getWidth())
            {
                // Between 40 and 399 pixels. The minimum keeps the loop moving and the division by
                // the length below valid.
                const int length = 40 + (int) (noise.uniform() * 360.0f);
                const float to = 3.0f * noise.signedUniform();
                // The second condition cuts the last streak off at the right edge, where it would
                // otherwise write past the buffer.
                for (int i = 0; i < length && x + i < area.getWidth(); ++i)
                {
                    // Goes from 0 at the start through 0.5 in the middle towards 1, and is flat at
                    // both ends, so neighbouring streaks join without a visible kink.
                    const float t = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (float) i / (float) length);
                    streak[(size_t) (x + i)] = from + (to - from) * t;
                }
                x += length;
                // The next streak starts at the value this one was heading for, which keeps the
                // row continuous.
                from = to;
            }

            const float vertical = (float) (y - area.getY()) / (float) area.getHeight();
            for (int i = 0; i < area.getWidth(); ++i)
            {
                const int px = area.getX() + i;
                // Measured across the whole image, not the area, so the two bright zones stay at
                // 36 and 86 percent of the panel's width.
                const float u = (float) px / (float) image.getWidth();
                // A broad anisotropic sheen, as brushed aluminium reflects a light above the rack.
                const float sheen = 14.0f * std::exp (-std::pow ((u - 0.36f) / 0.3f, 2.0f)) + 6.0f * std::exp (-std::pow ((u - 0.86f) / 0.16f, 2.0f));
                // The base falls from 186 at the top to about 160 at the bottom. The sheen adds up
                // to about 14 and the three noise terms at most about 6 either way, so the level
                // stays roughly between 154 and 206.
                const float level = 186.0f - 26.0f * vertical + sheen + row + streak[(size_t) i] + 0.9f * noise.signedUniform();
                auto channel = [] (float v)
                { return (uint8_t) juce::jlimit (0, 255, juce::roundToInt (v)); };
                // Red is lowered and blue raised by 3, which gives the grey a slightly cool tone.
                // The limits in the conversion are not reached with the present values.
                bitmap.setPixelColour (px, y, Colour (channel (level - 3.0f), channel (level - 1.0f), channel (level + 3.0f)));
            }
        }
    }

    void drawScrew (Graphics& g, Point<float> c, float angle)
    {
        drawHalo (g, c.translated (1.0f, 2.5f), 9.0f, 15.0f, Colour (0x80000000));
        fillRadial (g, c, 12.0f, Colour (0xffe4e6e8), Colour (0xff6a6e72), c.translated (-4.0f, -5.0f));
        g.setColour (Colour (0x90000000));
        g.drawEllipse (circle (c, 12.0f), 1.0f);
        Path slot;
        slot.addRectangle (-9.0f, -1.6f, 18.0f, 3.2f);
        // The slot is built around the origin, turned there and then moved to its place. Moving it
        // first would swing it around the panel's corner instead of its own middle.
        slot.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (angle)).translated (c));
        g.setColour (Colour (0xff2a2c2e));
        g.fillPath (slot);
    }

    // A dark recess cut into a surface, with its shadow inside the top edge and light on the lower lip.
    void drawWell (Graphics& g, Rectangle<float> r, float corner, Colour fill)
    {
        // The light shape is 1.5 larger and 1 lower than the recess, so 0.5 pixel shows above it
        // and 2.5 below, where a lip would catch the light.
        g.setColour (Colour (0x50ffffff));
        g.fillRoundedRectangle (r.expanded (1.5f).translated (0.0f, 1.0f), corner + 1.5f);
        g.setColour (fill);
        g.fillRoundedRectangle (r, corner);
        Graphics::ScopedSaveState state (g);
        Path inside;
        inside.addRoundedRectangle (r, corner);
        // The shadow is a plain rectangle, and the clip keeps it out of the rounded corners.
        g.reduceClipRegion (inside);
        g.setGradientFill (ColourGradient (Colour (0xa0000000), 0.0f, r.getY(), Colour (0x00000000), 0.0f, r.getY() + 14.0f, false));
        g.fillRect (r.withHeight (14.0f));
    }

    void drawLargeKnobScale (Graphics& g, Point<float> c, float radius, const juce::Typeface::Ptr& typeface, bool bipolar)
    {
        const auto tickColour = Colour (0xffc9ced4);
        // Ticks are 6.75 degrees apart and span the same -135 to 135 as largeKnobAngle, so the
        // pointer meets the first and last tick at its end stops. Each fourth tick, 27 degrees
        // apart, is longer.
        for (int i = 0; i <= 40; ++i)
        {
            const float a = -135.0f + 270.0f * (float) i / 40.0f;
            const bool major = i % 4 == 0;
            g.setColour (major ? tickColour : tickColour.withAlpha (0.55f));
            g.drawLine ({polar (c, radius + 12.0f, a), polar (c, radius + (major ? 28.0f : 20.0f), a)}, major ? 3.0f : 1.8f);
        }
        g.setFont (fontOf (typeface, 26.0f));
        g.setColour (tickColour);
        // Bipolar scales read -10, -5, 0, +5, +10 at steps of 67.5 degrees. The others read 0 to
        // 10 in twos at steps of 54.
        const int labels = bipolar ? 5 : 6;
        for (int i = 0; i < labels; ++i)
        {
            const float a = -135.0f + 270.0f * (float) i / (float) (labels - 1);
            const auto text = bipolar ? juce::String (-10 + 5 * i) : juce::String (2 * i);
            // The plus sign starts after the middle label, so 0 has none; negative numbers bring
            // their own sign.
            g.drawText (bipolar && i > 2 ? "+" + text : text, Rectangle<float> (60.0f, 32.0f).withCentre (polar (c, radius + 50.0f, a)), juce::Justification::centred, false);
        }
    }

    void drawSmallKnobSeat (Graphics& g, Rectangle<int> bounds, const juce::String& caption, bool centreMark, const juce::Typeface::Ptr& typeface)
    {
        const auto c = centreOf (bounds);
        // The ring and its groove grow with the layout rectangle, whereas the cap below keeps its
        // size in pixels. A bounds width of 64 gives a scale of 1.
        const float scale = (float) bounds.getWidth() / 64.0f; // the ring frame is stretched onto the knob

        // Groove the ring sits in, and a knurled cap in its middle.
        g.setColour (Colour (0xff0b0c0d));
        // The groove is 7 wide against the ring's 3.5, both before scaling, so a dark margin stays
        // visible on either side of the ring.
        g.drawEllipse (circle (c, 26.0f * scale), 7.0f * scale);
        drawHalo (g, c.translated (1.0f, 4.0f), 15.0f, 24.0f, Colour (0xa0000000));
        fillRadial (g, c, 19.0f, Colour (0xff4a4d52), Colour (0xff141517), c.translated (-6.0f, -7.0f));
        for (int i = 0; i < 36; ++i)
        {
            const float a = 10.0f * (float) i;
            g.setColour (Colour (0x30000000));
            g.drawLine ({polar (c, 16.0f, a), polar (c, 19.0f, a)}, 1.2f);
        }
        fillRadial (g, c, 13.5f, Colour (0xff3c3f43), Colour (0xff101113), c.translated (-4.0f, -5.0f));
        g.setColour (Colour (0x50ffffff));
        g.drawEllipse (circle (c, 13.5f), 1.0f);

        if (centreMark)
        {
            // A dot at the top, where a bipolar ring begins. At 36 units from the centre it lies
            // outside the 64-unit frame and is not covered by the ring.
            g.setColour (Colour (0xffb8bdc3));
            g.fillEllipse (circle (c.translated (0.0f, -36.0f * scale), 2.5f));
        }

        g.setFont (fontOf (typeface, 26.0f, 0.12f));
        g.setColour (Colour (0xffb9bec4));
        g.drawText (caption, Rectangle<float> (120.0f, 32.0f).withCentre ({c.x, (float) bounds.getBottom() + 21.0f}), juce::Justification::centred, false);
    }

    juce::Image drawBackground (const juce::Typeface::Ptr& typeface)
    {
        auto image = newImage (panelWidth, panelHeight);
        const int topBarHeight = 150;
        // The metal writes pixels directly and starts below the top bar. The bar is then filled
        // with opaque colours, so together they leave no transparent pixel in an image that is
        // stored without alpha.
        paintBrushedMetal (image, {0, topBarHeight, panelWidth, panelHeight - topBarHeight});

        Graphics g (image);
        const auto panelInk = Colour (0xff26282b);

        //--------------------------------------------------------------------------
        // Top bar
        const Rectangle<float> topBar (0.0f, 0.0f, (float) panelWidth, (float) topBarHeight);
        g.setGradientFill (ColourGradient (Colour (0xff232529), 0.0f, 0.0f, Colour (0xff16171a), 0.0f, (float) topBarHeight, false));
        g.fillRect (topBar);
        g.setColour (Colour (0x18ffffff));
        g.fillRect (0.0f, 0.0f, (float) panelWidth, 2.0f);
        g.setGradientFill (ColourGradient (Colour (0x90000000), 0.0f, (float) topBarHeight, Colour (0x00000000), 0.0f, (float) topBarHeight + 18.0f, false));
        // The bar's shadow falls on the metal, so it can be painted only after the metal is there.
        g.fillRect (0.0f, (float) topBarHeight, (float) panelWidth, 18.0f);
        g.setColour (Colour (0x30ffffff));
        g.fillRect (0.0f, (float) topBarHeight - 2.0f, (float) panelWidth, 1.0f);

        drawScrew (g, {60.0f, 75.0f}, 30.0f);
        drawScrew (g, {(float) panelWidth - 60.0f, 75.0f}, -20.0f);

        // Level meters: one recess behind both bars, with channel letters.
        {
            const auto left = boundsOf (Child::leftMeter).toFloat(), right = boundsOf (Child::rightMeter).toFloat();
            // The numbers below are in the coordinates of drawMeterBar's frame and are scaled to
            // the layout by these factors. They come from the left meter and serve for both, so
            // the two must have the same size.
            const float sx = left.getWidth() / 128.0f, sy = left.getHeight() / 29.0f; // meter frames are stretched
            // Runs from the top of the left bar to the bottom of the right one, which expects the
            // right meter below the left. In frame units the recess is 2 to 126 across, leaving 4
            // beside the bar that spans 6 to 122.
            const Rectangle<float> slot (left.getX() + 2.0f * sx, left.getY() + 5.0f * sy, 124.0f * sx, right.getY() + 24.0f * sy - (left.getY() + 5.0f * sy));
            drawWell (g, slot, 8.0f, Colour (0xff0c0d0e));
            g.setFont (fontOf (typeface, 24.0f));
            g.setColour (Colour (0xffaab0b6));
            g.drawText ("L", Rectangle<float> (30.0f, 30.0f).withCentre ({slot.getX() - 22.0f, left.getY() + 14.5f * sy}), juce::Justification::centred, false);
            g.drawText ("R", Rectangle<float> (30.0f, 30.0f).withCentre ({slot.getX() - 22.0f, right.getY() + 14.5f * sy}), juce::Justification::centred, false);
            g.setFont (fontOf (typeface, 18.0f, 0.2f));
            g.setColour (Colour (0xff7d848b));
            g.drawText ("OUTPUT", Rectangle<float> (120.0f, 30.0f).withCentre ({slot.getRight() + 66.0f, slot.getCentreY()}), juce::Justification::centred, false);
        }

        // Preset well: the box's text and arrow are drawn straight onto it, the four buttons beside.
        {
            const auto box = boundsOf (Child::presetBox).toFloat();
            const auto lastButton = boundsOf (Child::deleteButton).toFloat();
            // Reaches from 14 pixels left of the text box to 14 right of the delete button, which
            // is taken to be the last in the row.
            const Rectangle<float> well (box.getX() - 14.0f, 16.0f, lastButton.getRight() + 14.0f - (box.getX() - 14.0f), 98.0f);
            drawWell (g, well, 12.0f, Colour (0xff0a0b0c));
            const float divider = (box.getRight() + (float) boundsOf (Child::previousPresetButton).getX()) / 2.0f + 12.0f;
            g.setColour (Colour (0xff1e2023));
            g.fillRect (divider, well.getY() + 14.0f, 2.0f, well.getHeight() - 24.0f);
            g.setFont (fontOf (typeface, 26.0f, 0.25f));
            g.setColour (Colour (0xff9aa1a8));
            // withCentre replaces the position, so just the 150 by 40 size of the first rectangle
            // counts. The right-aligned word ends 15 pixels before the well.
            g.drawText ("PRESET", Rectangle<float> (well.getX() - 170.0f, 40.0f, 150.0f, 40.0f).withCentre ({well.getX() - 90.0f, well.getCentreY()}), juce::Justification::centredRight, false);
        }

        // Small knobs with their letters.
        {
            struct SmallKnob
            {
                Child child;
                const char* caption;
                bool bipolar;
            };
            // The flag asks for the dot at the top. It is set for the two trims, the knobs that
            // composePreview draws with the bipolar strip.
            const SmallKnob knobs[] = {{Child::hpKnob, "HPF", false}, {Child::lpKnob, "LPF", false}, {Child::intrimKnob, "IN", true}, {Child::outtrimKnob, "OUT", true}, {Child::drymixKnob, "MIX", false}};
            for (auto& k : knobs)
                drawSmallKnobSeat (g, boundsOf (k.child), k.caption, k.bipolar, typeface);
        }

        //--------------------------------------------------------------------------
        // Metal panel
        drawScrew (g, {45.0f, 200.0f}, 60.0f);
        drawScrew (g, {(float) panelWidth - 45.0f, 200.0f}, 10.0f);
        drawScrew (g, {45.0f, (float) panelHeight - 45.0f}, -40.0f);
        drawScrew (g, {(float) panelWidth - 45.0f, (float) panelHeight - 45.0f}, 75.0f);

        // The dark window around the two large knobs and the meter.
        const auto drive = boundsOf (Child::driveKnob), output = boundsOf (Child::outPKnob), meter = boundsOf (Child::indicatorStrip);
        // The three rectangles are joined and widened by 85 on each side for the scales and their
        // labels. Top and bottom are then set on their own: 110 below the drive knob leaves room
        // for its caption, which ends 88 below it.
        const auto windowArea = drive.getUnion (output).getUnion (meter).toFloat().expanded (85.0f, 0.0f).withTop ((float) meter.getY() - 42.0f).withBottom ((float) drive.getBottom() + 110.0f);
        {
            g.setColour (Colour (0x60ffffff));
            g.fillRoundedRectangle (windowArea.expanded (3.0f).translated (0.0f, 2.0f), 30.0f);
            g.setColour (Colour (0xff3a3d41));
            g.fillRoundedRectangle (windowArea.expanded (3.0f), 30.0f);
            g.setGradientFill (ColourGradient (Colour (0xff17181b), 0.0f, windowArea.getY(), Colour (0xff0c0d0f), 0.0f, windowArea.getBottom(), false));
            g.fillRoundedRectangle (windowArea, 28.0f);
            Graphics::ScopedSaveState state (g);
            Path inside;
            inside.addRoundedRectangle (windowArea, 28.0f);
            // Clips the shadow and the sheen, both plain rectangles, to the window's rounded
            // corners. The scope lifts it again before the meter's bezel is drawn.
            g.reduceClipRegion (inside);
            g.setGradientFill (ColourGradient (Colour (0xc0000000), 0.0f, windowArea.getY(), Colour (0x00000000), 0.0f, windowArea.getY() + 26.0f, false));
            g.fillRect (windowArea.withHeight (26.0f));
            // A faint sheen across the glass.
            g.setGradientFill (ColourGradient (Colour (0x0cffffff), windowArea.getX(), windowArea.getY(), Colour (0x00ffffff), windowArea.getX() + 600.0f, windowArea.getBottom(), false));
            g.fillRect (windowArea);
        }

        // Meter opening: a black bezel with a chrome lip.
        {
            const auto opening = meter.toFloat();
            g.setGradientFill (ColourGradient (Colour (0xffd5d8dc), opening.getX(), opening.getY() - 20.0f, Colour (0xff3e4146), opening.getX(), opening.getBottom() + 20.0f, false));
            // The chrome shape is 20 larger than the opening and the black one 13, so a 7-pixel
            // chrome lip remains. The needle strip's face later covers the opening itself.
            g.fillRoundedRectangle (opening.expanded (20.0f), 18.0f);
            g.setColour (Colour (0xff050506));
            g.fillRoundedRectangle (opening.expanded (13.0f), 12.0f);
            g.setColour (Colour (0x30ffffff));
            g.drawRoundedRectangle (opening.expanded (13.0f), 12.0f, 1.0f);
        }

        // Large knob scales and captions.
        const float driveRadius = 100.0f, outputRadius = 98.0f;
        // These radii match the ones drawAssets gives the two knobs. The ticks begin 12 pixels
        // outside the skirt as long as the layout rectangles have the size of the knob frames;
        // change the values in both places.
        drawLargeKnobScale (g, centreOf (drive), driveRadius, typeface, false);
        drawLargeKnobScale (g, centreOf (output), outputRadius, typeface, true);
        g.setFont (fontOf (typeface, 34.0f, 0.22f));
        g.setColour (Colour (0xffd6dade));
        g.drawText ("COMPRESS", Rectangle<float> (320.0f, 44.0f).withCentre ({centreOf (drive).x, (float) drive.getBottom() + 66.0f}), juce::Justification::centred, false);
        g.drawText ("OUTPUT", Rectangle<float> (320.0f, 44.0f).withCentre ({centreOf (output).x, (float) output.getBottom() + 61.0f}), juce::Justification::centred, false);

        // Lamp row, captions under each lamp.
        {
            struct Lamp
            {
                Child child;
                const char* caption;
            };
            const Lamp lamps[] = {{Child::hpsLamp, "SideChain"}, {Child::clLamp, "Comp / Limit"}, {Child::agLamp, "AUTOGAIN"}, {Child::ovdLamp, "Overdrive"}};
            for (auto& lamp : lamps)
            {
                const auto b = boundsOf (lamp.child);
                const auto c = centreOf (b);
                g.setColour (Colour (0x50ffffff));
                g.fillEllipse (circle (c.translated (0.0f, 1.5f), 37.0f));
                g.setColour (Colour (0xff202225));
                // The seat is 3 pixels larger than the lamp's bezel, so a dark rim shows around
                // the lamp when its frame is drawn unscaled.
                g.fillEllipse (circle (c, 36.0f));
                drawEngraved (g, lamp.caption, Rectangle<float> (260.0f, 40.0f).withCentre ({c.x, (float) b.getBottom() + 30.0f}), fontOf (typeface, 31.0f, 0.04f), panelInk);
            }
        }

        // Power switch at the left, ultra switch and the name at the right.
        {
            const auto power = boundsOf (Child::powerSwitch);
            const auto c = centreOf (power);
            g.setColour (Colour (0x50ffffff));
            g.fillEllipse (circle (c.translated (0.0f, 2.0f), 84.0f));
            g.setColour (Colour (0xff1c1e21));
            // As with the lamps, the seat is larger than what sits on it: 83 against the switch's
            // 78.
            g.fillEllipse (circle (c, 83.0f));
            drawEngraved (g, "POWER", Rectangle<float> (240.0f, 40.0f).withCentre ({c.x, (float) power.getBottom() + 26.0f}), fontOf (typeface, 30.0f, 0.25f), panelInk);

            const auto ultra = boundsOf (Child::ultraSwitch);
            const auto u = ultra.toFloat().reduced (5.0f);
            g.setColour (Colour (0x50ffffff));
            g.fillRoundedRectangle (u.expanded (1.5f).translated (0.0f, 1.5f), 14.0f);
            g.setColour (Colour (0xff1c1e21));
            g.fillRoundedRectangle (u, 13.0f);
            drawEngraved (g, "ULTRA", Rectangle<float> (200.0f, 40.0f).withCentre ({centreOf (ultra).x, (float) ultra.getBottom() + 30.0f}), fontOf (typeface, 30.0f, 0.25f), panelInk);

            const Rectangle<float> nameArea ((float) ultra.getRight() + 24.0f, (float) ultra.getY() - 6.0f, (float) panelWidth - 40.0f - ((float) ultra.getRight() + 24.0f), 110.0f);
            drawEngraved (g, "TAVO", nameArea, fontOf (typeface, 112.0f, 0.1f), Colour (0xff1d1f22));
            // The small line reuses the name's rectangle, moved down by 88 and cut to a height of
            // 34, so both share the same horizontal centre.
            drawEngraved (g, "NEURAL PROCESSOR", nameArea.translated (0.0f, 88.0f).withHeight (34.0f), fontOf (typeface, 20.0f, 0.28f), Colour (0xff3b3e42));
        }

        return image;
    }

    //==============================================================================

    const Asset& find (const std::vector<Asset>& assets, const juce::String& name)
    {
        // Compares names one by one and returns a reference into the vector, which is valid only
        // while the vector lives and is not changed.
        for (auto& a : assets)
            if (a.fileName == name)
                return a;
        // An unknown name stops a debug build here. A release build carries on with the first
        // asset, so the vector must hold at least one.
        jassertfalse;
        return assets.front();
    }

    // The editor stretches each child's frame onto its layout rectangle.
    void drawChild (Graphics& g, const std::vector<Asset>& assets, const juce::String& name, int frame, Rectangle<int> bounds)
    {
        const auto& asset = find (assets, name);
        // Width and height are scaled separately, so a rectangle with other proportions than the
        // frame distorts the picture. The frame count comes from the asset and not from the
        // caller.
        g.drawImage (frameOf (asset.image, asset.frameCount, frame), bounds.toFloat());
    }
} // namespace

// Frame 0 gives -135, frame 16 gives -67.5, frame 32 gives 0 and frame 63 gives 135. Steps are
// about 4.22 degrees below the middle and 4.35 above it. The formula has no limits of its own, so
// the frame must be between 0 and 63.
float largeKnobAngle (int frame)
{
    // Frame 32 is the middle of the range; the two halves have 32 and 31 steps.
    return frame <= 32 ? -135.0f + 135.0f * (float) frame / 32.0f
                       : 135.0f * (float) (frame - 32) / 31.0f;
}

// Renders the images afresh on each call. The names are the keys that composePreview searches for,
// so renaming one here means renaming it there.
std::vector<Asset> drawAssets (juce::Typeface::Ptr typeface)
{
    std::vector<Asset> assets;
    // The frame count is passed apart from the image and must equal the one used to draw the
    // strip, since frameOf divides the height by it. The format is just stored with the image;
    // nothing is encoded here.
    auto add = [&assets] (const char* name, int frames, PngFormat format, juce::Image image)
    { assets.push_back ({name, frames, format, std::move (image)}); };

    add ("background.png", 1, PngFormat::rgb, drawBackground (typeface));
    add ("knob_bipolar.png", 130, PngFormat::indexed8, drawBipolarStrip());
    add ("knob_ring_reverse.png", 60, PngFormat::indexed8, drawRingStrip (true));
    add ("knob_ring.png", 60, PngFormat::indexed8, drawRingStrip (false));
    add ("knob_drive.png", 64, PngFormat::rgba, drawStrip (279, 264, 64, [] (Graphics& g, int f, Rectangle<float> area)
                                                    { drawLargeKnob (g, area, 100.0f, largeKnobAngle (f)); }));
    add ("knob_output.png", 64, PngFormat::rgba, drawStrip (264, 260, 64, [] (Graphics& g, int f, Rectangle<float> area)
                                                     { drawLargeKnob (g, area, 98.0f, largeKnobAngle (f)); }));
    // For lamps and switches frame 0 is off and frame 1 is on. One lamp strip serves the whole
    // lamp row.
    add ("lamp_mode.png", 2, PngFormat::rgba, drawStrip (81, 84, 2, [] (Graphics& g, int f, Rectangle<float> area)
                                                  { drawLamp (g, area, f == 1); }));
    add ("switch_ultra.png", 2, PngFormat::rgba, drawStrip (99, 101, 2, [] (Graphics& g, int f, Rectangle<float> area)
                                                     { drawUltraSwitch (g, area, f == 1); }));
    add ("switch_power.png", 2, PngFormat::rgba, drawStrip (183, 190, 2, [] (Graphics& g, int f, Rectangle<float> area)
                                                     { drawPowerSwitch (g, area, f == 1); }));
    add ("icon_save.png", 2, PngFormat::indexed8, drawIcon (floppyIcon));
    add ("icon_delete.png", 2, PngFormat::indexed8, drawIcon (binIcon));
    add ("icon_previous.png", 2, PngFormat::indexed4, drawIcon ([] (Point<float> c)
                                                          { return chevronIcon (c, true); }));
    add ("icon_next.png", 2, PngFormat::indexed4, drawIcon ([] (Point<float> c)
                                                      { return chevronIcon (c, false); }));
    add ("vu_needle.png", 64, PngFormat::rgba, drawVuStrip (typeface));
    // 38 frames for 37 segments, as the dark meter needs a frame of its own.
    add ("meter_bar.png", 38, PngFormat::rgba, drawStrip (128, 29, 38, [] (Graphics& g, int f, Rectangle<float> area)
                                                   { drawMeterBar (g, area, f); }));
    return assets;
}

juce::Image composePreview (const std::vector<Asset>& assets, juce::Typeface::Ptr typeface, int width)
{
    // Composes at full panel size first and shrinks once at the end, so the layout rectangles can
    // be used as they are.
    auto panel = newImage (panelWidth, panelHeight);
    {
        Graphics g (panel);
        g.drawImageAt (find (assets, "background.png").image, 0, 0);

        // Frame 41 turns the pointer to 135 * 9 / 31, about 39 degrees right of upright; frame 32
        // on the next knob is exactly upright.
        drawChild (g, assets, "knob_drive.png", 41, boundsOf (Child::driveKnob));
        drawChild (g, assets, "knob_output.png", 32, boundsOf (Child::outPKnob));
        drawChild (g, assets, "knob_bipolar.png", 20, boundsOf (Child::intrimKnob));  // -3.7 dB
        drawChild (g, assets, "knob_bipolar.png", 95, boundsOf (Child::outtrimKnob)); // +5.6 dB
        drawChild (g, assets, "knob_ring.png", 38, boundsOf (Child::drymixKnob));
        // The reversed ring at frame 12 is lit from about -79 degrees to the right end. The
        // forward ring at frame 9 on the next line is lit from the left end to about -93.
        drawChild (g, assets, "knob_ring_reverse.png", 12, boundsOf (Child::lpKnob));
        drawChild (g, assets, "knob_ring.png", 9, boundsOf (Child::hpKnob));
        // Position 32 / 63, about 0.51, puts the needle just right of upright, between the 7 and
        // the 5.
        drawChild (g, assets, "vu_needle.png", 32, boundsOf (Child::indicatorStrip));
        // 27 lights segments 0 to 26, so the left meter just reaches amber, while 24 keeps the
        // right one green.
        for (auto [meter, level] : {std::pair{Child::leftMeter, 27}, std::pair{Child::rightMeter, 24}})
        {
            drawChild (g, assets, "meter_bar.png", 0, boundsOf (meter));
            drawChild (g, assets, "meter_bar.png", level, boundsOf (meter));
        }
        drawChild (g, assets, "icon_save.png", 0, iconAreaOf (Child::saveButton));
        drawChild (g, assets, "icon_delete.png", 0, iconAreaOf (Child::deleteButton));
        // This icon shows frame 1, the white version with the bright edge, next to three grey
        // ones.
        drawChild (g, assets, "icon_previous.png", 1, iconAreaOf (Child::previousPresetButton));
        drawChild (g, assets, "icon_next.png", 0, iconAreaOf (Child::nextPresetButton));
        drawChild (g, assets, "lamp_mode.png", 1, boundsOf (Child::agLamp));
        drawChild (g, assets, "lamp_mode.png", 1, boundsOf (Child::clLamp));
        drawChild (g, assets, "lamp_mode.png", 0, boundsOf (Child::ovdLamp));
        drawChild (g, assets, "lamp_mode.png", 0, boundsOf (Child::hpsLamp));
        drawChild (g, assets, "switch_ultra.png", 0, boundsOf (Child::ultraSwitch));
        drawChild (g, assets, "switch_power.png", 1, boundsOf (Child::powerSwitch));

        // The preset box draws its text in the preset font, white, straight onto the well.
        g.setColour (juce::Colours::white);
        g.setFont (fontOf (typeface, 46.0f));
        g.drawText ("Default", boundsOf (Child::presetBox).reduced (12, 0), juce::Justification::centredLeft, false);
    }

    // The conversion to double comes first, so the product and the division keep their fraction
    // and the height is rounded to the nearest pixel instead of cut off.
    const int height = juce::roundToInt ((double) width * panelHeight / panelWidth);
    // No alpha channel is needed, because the background is opaque across the whole panel.
    auto preview = juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    Graphics g (preview);
    // Applies to later drawing calls, so it has to be set before the panel is drawn at its new
    // size.
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.drawImage (panel, preview.getBounds().toFloat());
    return preview;
}
} // namespace tavo::artwork
