#pragma once

#include "core/PluginProcessor.h"

#include <memory>

namespace tavo::bench
{
/** A processor for a benchmark: the first call points HOME and the XDG folders at a temporary
    folder (removed at exit) and starts the JUCE environment the parameters need. */
std::unique_ptr<RuzirirarAudioProcessor> makeBenchProcessor();
} // namespace tavo::bench
