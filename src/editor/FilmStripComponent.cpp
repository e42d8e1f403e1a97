#include "FilmStripComponent.h"

#include <algorithm>
#include <cmath>

namespace
{
// Kept frames of one strip stay below this; past it (large windows) every paint resamples.
constexpr size_t maximumKeptBytes = 32u * 1024u * 1024u;
} // namespace

FilmStripComponent::FilmStripComponent (std::atomic<float>& value, float drawOpacity)
    : sourceValue (value)
    , opacity (drawOpacity)
{
}

FilmStripComponent::~FilmStripComponent()
{
    stopTimer();
}

int FilmStripComponent::currentFrameIndex() const noexcept
{
    const auto frames = (float) std::max<std::uint64_t> (numFrames, 1);
    float v = sourceValue.load (std::memory_order_relaxed);
    if (!(v > 0.0f)) // negative and NaN
        v = 0.0f;
    // Clamped as a float first, so huge values and infinity never reach the int conversion.
    const int frame = (int) std::min (v * frames, frames - 1.0f);
    return std::min (frame, 64);
}

std::optional<FilmStripComponent::Placement> FilmStripComponent::placementFor (juce::Graphics& g) const
{
    // This component's transform to its top-level component.
    juce::AffineTransform toTop;
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
    {
        toTop = toTop.translated ((float) c->getX(), (float) c->getY());
        if (c->isTransformed())
            toTop = toTop.followedBy (c->getTransform());
    }

    // Only a uniform scale that the context really draws with, i.e. the context paints the
    // top-level component unscaled (a window or a snapshot of the whole window).
    const float scale = toTop.mat00;
    const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (toTop.mat01 != 0.0f || toTop.mat10 != 0.0f || std::abs (toTop.mat11 - scale) > 1.0e-6f || std::abs (physical - scale) > 1.0e-6f)
        return std::nullopt;

    const float x = toTop.getTranslationX(), y = toTop.getTranslationY();
    return Placement{scale, x - std::floor (x), y - std::floor (y)};
}

const juce::Image& FilmStripComponent::scaledFrame (int frame, const Placement& placement)
{
    auto& kept = scaledFrames[(size_t) frame];
    if (kept.isNull())
    {
        const int width = (int) std::ceil (placement.fractionX + (float) getWidth() * placement.scale) + 1;
        const int height = (int) std::ceil (placement.fractionY + (float) getHeight() * placement.scale) + 1;
        kept = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (kept);
        g.addTransform (juce::AffineTransform::scale (placement.scale).translated (placement.fractionX, placement.fractionY));
        if (stripImage.isValid())
            drawFrame (g, frame);
        else // the full-size frame is needed only for this once
            if (const auto decoded = framePack.decodeFrame (frame); decoded.isValid())
                g.drawImage (decoded, 0, 0, getWidth(), getHeight(), 0, 0, decoded.getWidth(), decoded.getHeight());
    }
    return kept;
}

void FilmStripComponent::drawFrame (juce::Graphics& g, int frame)
{
    if (stripImage.isValid())
    {
        const int frameHeight = (int) ((std::uint64_t) stripImage.getHeight() / numFrames);
        g.drawImage (stripImage, 0, 0, getWidth(), getHeight(), 0, frame * frameHeight, stripImage.getWidth(), frameHeight);
        return;
    }
    // Drawn some other way than the window draws it (a rotation, a display scale): the last
    // frame stays decoded, so repaints of one frame decode once.
    if (frame != otherFrameIndex || otherFrame.isNull())
    {
        otherFrame = framePack.decodeFrame (frame);
        otherFrameIndex = frame;
    }
    if (otherFrame.isValid())
        g.drawImage (otherFrame, 0, 0, getWidth(), getHeight(), 0, 0, otherFrame.getWidth(), otherFrame.getHeight());
}

const juce::Image& FilmStripComponent::unscaledFrame (int frame)
{
    if (unscaledFrames.size() != (size_t) framePack.getNumFrames())
        unscaledFrames.assign ((size_t) framePack.getNumFrames(), {});
    auto& decoded = unscaledFrames[(size_t) std::min (frame, framePack.getNumFrames() - 1)];
    // An opaque frame as RGB: the same pixels, copied instead of blended.
    if (decoded.isNull())
        decoded = framePack.decodeFrame (frame, framePack.isOpaque() ? juce::Image::RGB : framePack.getNaturalFormat());
    return decoded;
}

const void* FilmStripComponent::sourceIdentity() const noexcept
{
    return stripImage.isValid() ? static_cast<const void*> (stripImage.getPixelData()) : framePack.identity();
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if ((stripImage.isNull() && !framePack.isValid()) || numFrames == 0)
        return;

    const int frame = currentFrameIndex();
    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));

    if (const auto placement = placementFor (g))
    {
        // A frame of the pack that lands 1:1 on whole pixels is drawn as it is decoded.
        if (framePack.isValid() && placement->scale == 1.0f && placement->fractionX == 0.0f && placement->fractionY == 0.0f
            && framePack.getWidth() == getWidth() && framePack.getFrameHeight() == getHeight())
        {
            if (const auto& decoded = unscaledFrame (frame); decoded.isValid())
                g.drawImageAt (decoded, 0, 0);
            return;
        }

        const size_t shownFrames = (size_t) std::min<std::uint64_t> (numFrames, 65);
        const size_t frameBytes = 4u * (size_t) (getWidth() * placement->scale + 2.0f) * (size_t) (getHeight() * placement->scale + 2.0f);
        if (shownFrames * frameBytes <= maximumKeptBytes)
        {
            if (!(placement == scaledFor) || scaledForBounds != getBounds() || scaledForSource != sourceIdentity())
            {
                scaledFrames.assign (shownFrames, {});
                scaledFor = *placement;
                scaledForBounds = getBounds();
                scaledForSource = sourceIdentity();
            }
            // Lands the kept pixels a 1/1024 pixel past the whole pixel the origin falls in,
            // so the context copies them instead of resampling again.
            const auto& kept = scaledFrame (frame, *placement);
            g.drawImageTransformed (kept, juce::AffineTransform::translation (-placement->fractionX + 1.0f / 1024.0f, -placement->fractionY + 1.0f / 1024.0f)
                                              .scaled (1.0f / placement->scale));
            return;
        }
    }

    drawFrame (g, frame);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
