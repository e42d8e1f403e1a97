/*
 * Builds a meter from two film strips that share one image and the same bounds, each given its own
 * field of the level record.
 */
#include "MeterComponent.h"

#include "EditorImages.h"

MeterComponent::MeterComponent (RuzirirarAudioProcessor::Level& record)
    : level (record)
    , baseStrip (record.base, 2.0f)
    , valueStrip (record.value, 1.0f)
{
    const auto meterImage = tavo::images::meterBar().get();
    for (auto* strip : {&baseStrip, &valueStrip})
    {
        strip->stripImage = meterImage;
        strip->numFrames = 38;
    }
    // The order matters: the child added later is painted in front.
    addAndMakeVisible (baseStrip);
    addAndMakeVisible (valueStrip);
}

MeterComponent::~MeterComponent() = default;

void MeterComponent::resized()
{
    baseStrip.setBounds (0, 0, getWidth(), getHeight());
    valueStrip.setBounds (0, 0, getWidth(), getHeight());
}
