#pragma once

#include "FilmStripComponent.h"
#include "core/PluginProcessor.h"

/**
    One output level meter: two layers of the 38-frame meter bar, the record's `base` below and
    its `value` on top, each repainted when its frame changes. The meter draws nothing itself; ballistics
    and scaling happen on the audio side.
*/
class MeterComponent : public juce::Component
{
public:
    explicit MeterComponent (RuzirirarAudioProcessor::Level& level);
    ~MeterComponent() override;

    void resized() override;

    RuzirirarAudioProcessor::Level& level;
    FilmStripComponent baseStrip;
    FilmStripComponent valueStrip;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
