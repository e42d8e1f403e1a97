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

FilmStripComponent::~FilmStripComponent() = default;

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

const FilmStripComponent::KeptFrame& FilmStripComponent::scaledFrame (int frame, const Placement& placement)
{
    auto& kept = scaledFrames[(size_t) frame];
    if (kept.pieces.empty())
    {
        const int width = (int) std::ceil (placement.fractionX + (float) getWidth() * placement.scale) + 1;
        const int height = (int) std::ceil (placement.fractionY + (float) getHeight() * placement.scale) + 1;
        juce::Image scaled (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (scaled);
            g.addTransform (juce::AffineTransform::scale (placement.scale).translated (placement.fractionX, placement.fractionY));
            if (stripImage.isValid())
                drawFrame (g, frame);
            else // the full-size frame is needed only for this once
                if (const auto decoded = framePack.decodeFrame (frame); decoded.isValid())
                    g.drawImage (decoded, 0, 0, getWidth(), getHeight(), 0, 0, decoded.getWidth(), decoded.getHeight());
        }
        kept = keepFrame (scaled, opacity >= 1.0f);
    }
    return kept;
}

FilmStripComponent::KeptFrame FilmStripComponent::keepFrame (const juce::Image& scaled, bool mayCopy)
{
    // The largest rectangle of opaque pixels (an opaque strip: everything but the partly
    // covered edges), found from the centre. It is kept as RGB, so drawing it copies instead of
    // blending: the same pixels, as blending an opaque pixel gives the pixel itself.
    KeptFrame kept;
    const juce::Image::BitmapData pixels (scaled, juce::Image::BitmapData::readOnly);
    const auto opaque = [&] (int x, int y)
    { return pixels.getPixelColour (x, y).getAlpha() == 255; };
    const int midX = scaled.getWidth() / 2, midY = scaled.getHeight() / 2;
    int x0 = 0, x1 = scaled.getWidth(), y0 = 0, y1 = scaled.getHeight();
    while (x0 < x1 && !opaque (x0, midY))
        ++x0;
    while (x1 > x0 && !opaque (x1 - 1, midY))
        --x1;
    while (y0 < y1 && !opaque (midX, y0))
        ++y0;
    while (y1 > y0 && !opaque (midX, y1 - 1))
        --y1;
    const juce::Rectangle<int> interior (x0, y0, x1 - x0, y1 - y0);
    bool allOpaque = mayCopy && !interior.isEmpty() && interior.getWidth() * interior.getHeight() * 2 > scaled.getWidth() * scaled.getHeight();
    for (int y = y0; allOpaque && y < y1; ++y)
        for (int x = x0; allOpaque && x < x1; ++x)
            allOpaque = opaque (x, y);
    if (!allOpaque)
    {
        kept.pieces.push_back ({scaled, {}});
        return kept;
    }

    kept.pieces.push_back ({scaled.getClippedImage (interior).convertedToFormat (juce::Image::RGB), interior.getPosition()});
    const juce::Rectangle<int> whole (scaled.getWidth(), scaled.getHeight());
    for (const auto& border : {whole.withBottom (y0), whole.withTop (y1), juce::Rectangle<int> (0, y0, x0, y1 - y0), juce::Rectangle<int> (x1, y0, whole.getRight() - x1, y1 - y0)})
        if (!border.isEmpty())
            kept.pieces.push_back ({scaled.getClippedImage (border).createCopy(), border.getPosition()});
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
    // An opaque frame as RGB: the same pixels, copied instead of blended. Through the image
    // cache, so a window opened again soon finds it decoded.
    if (decoded.isNull())
        decoded = framePack.getCachedFrame (frame, framePack.isOpaque() && opacity >= 1.0f ? juce::Image::RGB : framePack.getNaturalFormat());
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
        if (framePack.isValid() && placement->scale == 1.0f && placement->fractionX == 0.0f && placement->fractionY == 0.0f && framePack.getWidth() == getWidth() && framePack.getFrameHeight() == getHeight())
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
            const auto toComponent = juce::AffineTransform::translation (-placement->fractionX + 1.0f / 1024.0f, -placement->fractionY + 1.0f / 1024.0f)
                                         .scaled (1.0f / placement->scale);
            for (const auto& piece : scaledFrame (frame, *placement).pieces)
                g.drawImageTransformed (piece.image, juce::AffineTransform::translation ((float) piece.position.x, (float) piece.position.y).followedBy (toComponent));
            return;
        }
    }

    drawFrame (g, frame);
}

bool FilmStripComponent::frameChanged() const noexcept
{
    return currentFrameIndex() != requestedFrame;
}

void FilmStripComponent::refresh()
{
    const int frame = currentFrameIndex();
    if (frame == requestedFrame)
        return;
    requestedFrame = frame;
    repaint();
}

FilmStripRefresh::FilmStripRefresh (juce::Component& ownerToWatch)
    : owner (ownerToWatch)
{
    startTimerHz (restingLooksPerSecond);
}

FilmStripRefresh::~FilmStripRefresh()
{
    stopTimer();
    cancelPendingUpdate();
}

void FilmStripRefresh::add (FilmStripComponent& strip)
{
    strips.push_back (&strip);
}

FilmStripRefresh::Cadence FilmStripRefresh::getCadence() const noexcept
{
    if (asleep)
        return Cadence::asleep;
    return displayRefresh != nullptr && !isUpdatePending() ? Cadence::following : Cadence::resting;
}

void FilmStripRefresh::wake()
{
    if (std::exchange (asleep, false))
        startTimerHz (restingLooksPerSecond);
}

void FilmStripRefresh::timerCallback()
{
    // Asking whether the window shows is a round trip to the window system: once a second at
    // rest (at every change otherwise), so that a minimised window with still values sleeps too.
    if (--restingLooksUntilShowingCheck < 0)
    {
        restingLooksUntilShowingCheck = restingLooksPerSecond - 1;
        if (!owner.isShowing())
        {
            sleep();
            return;
        }
    }
    look();
}

void FilmStripRefresh::sleep()
{
    if (displayRefresh != nullptr)
        triggerAsyncUpdate(); // may be inside its callback
    stopTimer();
    asleep = true;
    if (onSleep)
        onSleep();
}

void FilmStripRefresh::handleAsyncUpdate()
{
    displayRefresh.reset();
}

void FilmStripRefresh::rest()
{
    // From inside the attachment's own callback: dropped once that call has returned.
    if (displayRefresh != nullptr)
        triggerAsyncUpdate();
    stillRefreshes = 0;
    startTimerHz (restingLooksPerSecond);
}

void FilmStripRefresh::look()
{
    if (asleep)
        return;

    if (std::none_of (strips.begin(), strips.end(), [] (const FilmStripComponent* s)
            { return s->frameChanged(); }))
    {
        if (getCadence() == Cadence::following && ++stillRefreshes >= stillRefreshesBeforeResting)
            rest();
        return;
    }

    if (!owner.isShowing())
    {
        sleep();
        return;
    }

    for (auto* strip : strips)
        strip->refresh();

    stillRefreshes = 0;
    stopTimer();
    cancelPendingUpdate();
    if (displayRefresh == nullptr)
        displayRefresh = std::make_unique<juce::VBlankAttachment> (&owner, [this]
            { look(); });
}
