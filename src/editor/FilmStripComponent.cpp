#include "FilmStripComponent.h"

#include <algorithm>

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

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (stripImage.isNull() || numFrames == 0)
        return;

    const int frameHeight = (int) ((std::uint64_t) stripImage.getHeight() / numFrames);
    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.drawImage (stripImage, 0, 0, getWidth(), getHeight(), 0, currentFrameIndex() * frameHeight, stripImage.getWidth(), frameHeight);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
