#pragma once

#include <juce_core/juce_core.h>

namespace tavo
{
/** True inside the LV2 build step: JUCE's juce_lv2_helper, which the build runs as whoever
    builds, loads the plug-in and makes a processor and an editor only to describe the bundle.
    Nothing made there is ever used, so it must leave the builder's folders alone (no settings,
    no preset folder). */
inline bool runsInLv2BuildStep()
{
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension() == "juce_lv2_helper";
}
} // namespace tavo
