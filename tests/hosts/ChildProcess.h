#pragma once

// Starting the test programs' child processes (the Standalone, a JACK server) as a shell
// would: stdin from /dev/null, stdout and stderr together into a log file.

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace tavo::hosts
{
// Starts arguments[0] (looked up on PATH when it has no slash) with these arguments and this
// whole environment ("NAME=value" entries). The child's id, or 0 when it could not start.
pid_t spawnWithLog (std::vector<std::string> arguments, std::vector<std::string> environment, const juce::File& log);
} // namespace tavo::hosts
