#pragma once

// Comparisons of network weights shared by the loader and model-bank tests.

#include "neural/LstmNetwork.h"

#include <cstring>

namespace tavo::support
{
template <int N>
bool allZero (const LstmNetwork<N>& net)
{
    for (float w : net.gateWeights)
        if (w != 0.0f)
            return false;
    for (float w : net.dense)
        if (w != 0.0f)
            return false;
    return true;
}

template <int N>
bool sameWeights (const LstmNetwork<N>& a, const LstmNetwork<N>& b)
{
    return std::memcmp (a.gateWeights, b.gateWeights, sizeof a.gateWeights) == 0 && std::memcmp (a.dense, b.dense, sizeof a.dense) == 0;
}
} // namespace tavo::support
